// What follows the FATAL entry of a missing control-file section, in an
// entry of its own: that the run needs the section and, where the section
// can say "off" or "none", the lines that do it. A new user's first control
// file lacks such sections most often.
#pragma once

#include <string>
#include <string_view>

// The advice for the section header (with its brackets); never empty.
std::string missing_section_advice(std::string_view header);
