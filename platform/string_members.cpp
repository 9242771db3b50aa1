// The std::string members of the player programs, compiled here without
// exceptions.
//
// The C++ library declares its std::string members as instantiated in the
// library itself, so every program that uses std::string calls the library's
// copies. Those are compiled with exceptions: the first such call links the
// library's string object, and with it the exception runtime, the unwinder
// and the demangler of the terminate handler, more than the program itself.
// Instantiated here, in code built like the rest of the player programs, the
// members end the program with abort() where they would throw (a length over
// max_size(), a position past the end), and the library's object stays out.
//
// The library's std::to_string lives in that same object: player code writes
// numbers with decimal_text() (platform/number_text.h). scripts/test-package
// fails when a packaged program carries exception tables again.
#include <string>

template class std::basic_string<char>;
template std::string std::operator+(const char *, const std::string &);
