// Test-only control of the INI writer's output: makes writing the temporary
// file fail as a full disk or a failing device would, so tests can check that
// a failed rewrite leaves the file as it was.
#pragma once

namespace ini_testing {

struct output_faults {
  // Bytes one rewrite may write to its temporary file; the write that would go
  // beyond fails with ENOSPC after writing what still fits. -1: no limit.
  long write_limit = -1;
  // The flush of the temporary file to the disk (before the rename) fails.
  bool fail_sync = false;
  // The rename of the temporary file over the INI file fails.
  bool fail_rename = false;
};

// Applies to every later ini_puts/ini_putl call until changed; the default
// (all off) restores normal behaviour. Not for use from several threads.
void set_output_faults(const output_faults &faults);

}  // namespace ini_testing
