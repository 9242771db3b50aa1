// The pause after failed reads of the native device, so that a broken device
// neither spins the event loop nor floods the console.
#pragma once

// Milliseconds to wait before the next read after failures reads of the
// native device in a row failed (0 for none): 0, then growing up to a cap.
int read_retry_delay_ms(int failures);
