// What each program's --version prints below its name and version, as command-line programs
// do: who holds the copyright and under which licence it may be used (LICENSE holds the text).
#pragma once

namespace lilypads {

inline constexpr char licence_notice[] =
    "Copyright (c) 2026-2027 the lilypads authors\n"
    "This is free software under the MIT License; there is NO WARRANTY.\n";

}  // namespace lilypads
