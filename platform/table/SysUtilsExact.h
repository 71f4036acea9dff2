#pragma once
// The exact readings and writings of number texts behind StrToFloat and
// FloatToStrF, without their fast paths; the tests check one against the other.

#include <string_view>

#include "AnsiString.h"

float ParseFloatExact(std::string_view text);
AnsiString FormatFixedExact(double value, int precision, int digits);
