// Decimal forms of floats: the writers' shortest round-trip layout at the field's own width,
// and the plain decimal form used when a float is named in a message.
#pragma once

#include <string>

namespace qv::json {

// Shortest digits that read back to the same value, laid out with ".0" on integral values
// and an exponent only outside the width's thresholds (1e16 and 1e-5 for f64; 1e13 and 1e-6
// for f32). Callers handle non-finite values (written as null).
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);

// Shortest digits in plain decimal notation, ".0" added when there is no fraction; "NaN",
// "inf", "-inf" for non-finite values. As in "floating point `2.0`".
std::string display_f64(double d);

}  // namespace qv::json
