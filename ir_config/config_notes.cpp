// The lines dorvd prints for the event loader's notes.
#include "ir_config/config_notes.h"

#include "platform/format_text.h"

namespace {

void drop_note(const ir_config_note &, void *) {}

// What dorvd prints for a note: its stream and its line, whose two "%s" take
// the note's texts first and second (null: its number in decimal).
using note_text = const char *ir_config_note::*;
struct note_line {
  ir_note_stream stream;
  const char *format;
  // Both members are set even where the format has one "%s" or none, because ir_config_note_text
  // passes two texts for every line.
  note_text first, second;
};

// NUMBER is a null member pointer because the note's number is not text: it marks the places where
// ir_config_note_text puts in the decimal string it builds itself.
constexpr note_text NAME = &ir_config_note::name, KEY = &ir_config_note::key, VALUE = &ir_config_note::value,
                    NUMBER = nullptr;

// By ir_note_kind, in its order.
constexpr note_line NOTE_LINES[] = {
    {ir_note_stream::out, "Parsing section %s\n", NAME, NAME},
    {ir_note_stream::out, "Using ir code %s\n", NUMBER, NUMBER},
    {ir_note_stream::out, "Using alias code %s\n", NUMBER, NUMBER},
    {ir_note_stream::out, "Using sequence %s\n", VALUE, VALUE},
    {ir_note_stream::out, "Using shell command %s\n", VALUE, VALUE},
    {ir_note_stream::out, "Using repeat %s\n", VALUE, VALUE},
    {ir_note_stream::out, "Using hold %s ms\n", NUMBER, NUMBER},
    {ir_note_stream::out, "Using presses %s\n", NUMBER, NUMBER},
    {ir_note_stream::out, "Using gap %s ms\n", NUMBER, NUMBER},
    {ir_note_stream::out, "Using mode %s\n", VALUE, VALUE},
    {ir_note_stream::out, "Using timeout %s ms\n", NUMBER, NUMBER},
    {ir_note_stream::out, "Using in %s\n", VALUE, VALUE},
    {ir_note_stream::err, "%s does not contain %s attribute, skipping\n", NAME, KEY},
    {ir_note_stream::err, "Unknown %s %s, skipping\n", KEY, VALUE},
    {ir_note_stream::err, "%s has both hold and presses, skipping\n", NAME, NAME},
    {ir_note_stream::err, "Error reading from event file %s: %s\n", NAME, VALUE},
    {ir_note_stream::err, "Refusing event file %s: %s\n", NAME, VALUE},
    {ir_note_stream::err, "Out of memory while loading the event file\n", NAME, NAME},
};
// The notes from value_read on are facts that dorvd does not print.
static_assert(sizeof NOTE_LINES / sizeof NOTE_LINES[0] == static_cast<size_t>(ir_note_kind::value_read),
              "a line for every kind of note that dorvd prints");
// The empty format makes an unprinted note's text empty, and NAME keeps the lookup off the number
// path.
constexpr note_line NO_LINE = {ir_note_stream::none, "", NAME, NAME};

// The kind is the row index, so a new printed kind needs its row at the same position, before
// value_read. The static_assert checks the count, not the order. With 18 rows, index 17 is the
// last row and value_read, 18, gets NO_LINE.
const note_line &line_of(ir_note_kind kind) {
  size_t index = static_cast<size_t>(kind);
  return index < sizeof NOTE_LINES / sizeof NOTE_LINES[0] ? NOTE_LINES[index] : NO_LINE;
}

}  // namespace

// drop_note ignores its second argument, so null will do as the context.
const ir_config_sink IR_CONFIG_QUIET = {drop_note, nullptr};

ir_note_stream ir_config_note_stream(ir_note_kind kind) { return line_of(kind).stream; }

int ir_config_note_text(const ir_config_note &note, char *buffer, size_t size) {
  const note_line &line = line_of(note.kind);
  char number[16];
  format_text(number, sizeof number, "%lu", static_cast<unsigned long>(note.number));
  // A null selector takes the local number buffer: for "Using hold %s ms\n" and number 250, both
  // texts are "250" and the line reads "Using hold 250 ms".
  const char *first = line.first != nullptr ? note.*line.first : number;
  const char *second = line.second != nullptr ? note.*line.second : number;
  return format_text(buffer, size, line.format, first, second);
}
