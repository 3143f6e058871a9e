#pragma once
// GoogleTest's printers include this header, and the tests' include path puts it in place of
// GoogleTest's empty one, so every unit that prints a value sees these printers: GoogleTest uses a
// PrintTo only where it is declared, and prints raw bytes elsewhere.

#include <ostream>

class CString;

// As UTF-8 text, in quotes.
void PrintTo(const CString& text, std::ostream* out);
