#!/usr/bin/env bash
# Writes the seed corpora of the dorvd fuzzers: the limits of a client's line
# (16384-byte buffer: at most 16383 bytes with the newline) and of a line's
# tokens (room for 4096), one byte or token either side, and a few small
# lines that show the separators. Run from anywhere; rewrites the seeds.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus_lines corpus_tokens

# n copies of text, run together.
repeat() { local text=$1 n=$2; head -c "$n" /dev/zero | tr '\0' '\n' | sed "s/^/$text/" | tr -d '\n'; }

# Lines of 16383, 16384 and 16385 bytes, newline included.
for size in 16383 16384 16385; do
  { repeat A $((size - 1)); printf '\n'; } > corpus_lines/line_$size
done
# An overlong line, then one that must still run.
{ repeat B 16400; printf '\nPLAY\n'; } > corpus_lines/overlong_then_short

# 4095, 4096 and 4097 tokens: a line for the assembler, the bare text for the splitter.
for count in 4095 4096 4097; do
  { repeat 'UP ' $((count - 1)); printf 'UP'; } > corpus_tokens/tokens_$count
  { cat corpus_tokens/tokens_$count; printf '\n'; } > corpus_lines/tokens_$count
done
# Tokens among runs of spaces, as wide as a line may be.
{ printf ' '; repeat '1  ' 4096; } > corpus_tokens/tokens_4096_wide_gaps

# Small lines: separators, characters that belong to tokens, a zero byte,
# two lines in one piece, a line without its end.
printf 'PLAY\n' > corpus_lines/play
printf '  UP   DOWN  \n' > corpus_lines/runs_of_spaces
printf 'UP\r\n' > corpus_lines/carriage_return
printf 'UP\tDOWN\n' > corpus_lines/tab
printf '\n   \n' > corpus_lines/empty_lines
printf 'UP\0DOWN\nLEFT\n' > corpus_lines/zero_byte
printf 'POWER 500 HOME\n4111104388 1\nUP' > corpus_lines/two_lines_and_a_rest
printf '  UP   DOWN  ' > corpus_tokens/runs_of_spaces
printf 'UP\tDOWN\r 500' > corpus_tokens/tab_and_return
printf '    ' > corpus_tokens/spaces_only
printf 'A\0B C' > corpus_tokens/zero_byte
