#pragma once

// What may stand in an alias, and when two aliases read as one name. The
// server refuses an alias that breaks a rule, or that reads as one another
// player holds; the client refuses the same before it sends anything. Both
// work on Unicode's own data through ICU, so neither keeps tables of its own.

#include <string>
#include <string_view>

namespace corvane {

enum class AliasProblem {
    None,
    NotUtf8,
    Comma,                // would split one player into two entries of every list
    ControlCharacter,     // could break, forge or reorder a line where it is shown
    EdgeWhiteSpace,       // begins or ends with white space, which nobody sees
    OtherWhiteSpace,      // white space other than U+0020, which reads as a blank
    Invisible,            // a character that draws nothing
    LeadingCombiningMark, // a mark with no letter of its own to sit on
};

// The first problem the alias has, None when it may be registered. The
// empty alias has none: registering it takes a player off the list.
AliasProblem FindAliasProblem(std::string_view alias);

// What the client's input-error box says of the problem.
const char* DescribeAliasProblem(AliasProblem problem);

// How an alias reads: the confusable skeleton of Unicode's security
// mechanisms (UTS #39) of the alias's NFKC case fold, with its nonspacing
// marks left out, so that a letter with a dot or an accent added reads as
// the letter. "ann", "ANN", Cyrillic "аnn" and full-width "ａｎｎ" all read
// "ann". Meant for aliases that FindAliasProblem lets pass.
std::string AliasReading(std::string_view alias);

bool AliasesReadAlike(std::string_view a, std::string_view b);

} // namespace corvane
