// Audio samples as the pages receive them: a JSON array without spaces, each sample as the
// shortest decimal text that reads back as the same 32-bit float ("0.0" for zero, "1.0" for
// one), a sample that is not finite as null. For example [0.0,-0.25,null].
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace aec {

std::string sample_array_json(std::span<const float> samples);

} // namespace aec
