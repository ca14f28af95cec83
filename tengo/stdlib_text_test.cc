/*
 * Table tests that run scripts through the text module and compare what each one prints and its
 * runtime error text. They cover the regular-expression functions: groups that take no part, empty
 * matches, anchors, replacement templates, ill-formed bytes and parse errors. They also cover size
 * limits on very long results, Unicode case and space handling, and join, split and case mapping
 * of values of several types. Each row runs in a fresh script with fmt and text imported.
 */
#include <gtest/gtest.h>

#include "tengo/testing.h"

namespace tengo {
namespace {

using testing::Case;
using testing::RunCases;

// Every row runs with fmt and text imported.
void RunTextCases(std::span<const Case> cases) {
  RunCases(cases, "fmt := import(\"fmt\"); text := import(\"text\")\n");
}

// `(a)?(b)` on "xb": group 1 takes no part and is dropped, leaving the whole match and group 2,
// both "b" at 1..2. In the replace row neither group of `(a)|b` takes part when "b" matches, so
// "[$1$2]" becomes "[]".
TEST(TextRegexpTest, GroupsThatTakeNoPartAreLeftOut) {
  const Case cases[] = {
      {"fmt.print(text.re_find(`(a)|b`, \"b\"))", "[[{text: \"b\", begin: 0, end: 1}]]"},
      {"fmt.print(text.re_find(`(a)?(b)`, \"xb\", -1))",
       "[[{text: \"b\", begin: 1, end: 2}, {text: \"b\", begin: 1, end: 2}]]"},
      {"fmt.print(text.re_compile(`(x)|(y)`).find(\"y\")[0][1].text)", "y"},
      {"fmt.print(text.re_replace(`(a)|b`, \"xbx\", \"[$1$2]\"))", "x[]x"},
  };
  RunTextCases(cases);
}

TEST(TextRegexpTest, FollowsGoMatchingRules) {
  const Case cases[] = {
      // no empty match right after a match; empty matches step by code point
      {"fmt.print(text.re_split(\"x*\", \"axbc\"), text.re_find(\"\", \"h\\u00e9\", -1))",
       "[\"a\", \"b\", \"c\"][[{text: \"\", begin: 0, end: 0}], [{text: \"\", begin: 1, end: 1}], "
       "[{text: \"\", begin: 3, end: 3}]]"},
      {"fmt.print(text.re_split(\"\", \"\"), text.re_split(\"a\", \"\"), text.re_split(\"a\", \"bab\", 0))",
       "[][\"\"][]"},
      // ^ holds only at the start of the text, also for later matches
      {"fmt.print(len(text.re_find(\"^a\", \"aaa\", -1)))", "1"},
      {"fmt.print(text.re_replace(\"a\", \"aa\", \"$$-${0}-$x-$\"))", "$-a--$$-a--$"},
      // an ill-formed byte is U+FFFD to the expression, offsets stay those of the input
      {"fmt.print(text.re_find(\".\", \"a\\xffb\", -1)[1][0])", "{text: \"\\xff\", begin: 1, end: 2}"},
      {"fmt.print(text.re_replace(\"[^a]\", \"a\\xff\", \"-\"))", "a-"},
  };
  RunTextCases(cases);
}

// Each bad pattern fails at compile time, and the message quotes the part of the pattern that
// could not be parsed.
TEST(TextRegexpTest, BadPatternsFailWithGoTexts) {
  const Case cases[] = {
      {"text.re_match(\"a)\", \"\")", "", "Runtime Error: error parsing regexp: unexpected ): `a)`\n\tat (main):2:1"},
      {"text.re_find(\"a**\", \"\")", "",
       "Runtime Error: error parsing regexp: invalid nested repetition operator: `**`\n\tat (main):2:1"},
      {"text.re_split(\"x{1001}\", \"\")", "", "Runtime Error: error parsing regexp: invalid repeat count: `{1001}`\n\tat (main):2:1"},
      {"text.re_replace(`a\\C`, \"\", \"\")", "", "Runtime Error: error parsing regexp: invalid escape sequence: `\\C`\n\tat (main):2:1"},
      {"text.re_compile(`(?P<>a)`)", "", "Runtime Error: error parsing regexp: invalid named capture: `(?P<>`\n\tat (main):2:1"},
  };
  RunTextCases(cases);
}

// repeat of "" with the largest int count gives "" rather than failing. pad_left("", 7, "xy")
// keeps the last 7 bytes of "xyxyxyxy", giving "yxyxyxy". pad_right("", 4, "xyz") keeps the first
// 4 bytes, "xyzx".
TEST(TextTest, CrashesOfTheReferenceAreRuntimeErrors) {
  const Case cases[] = {
      {"fmt.print(text.repeat(\"\", 9223372036854775807), text.repeat(\"ab\", 0), \"|\")", "|"},
      {"text.repeat(\"a\", -1)", "", "Runtime Error: strings: negative Repeat count\n\tat (main):2:1"},
      {"text.format_float(1.5, \"\", -1, 64)", "",
       "Runtime Error: invalid type for argument 'second' in call to 'user-function:format_float': expected "
       "string(compatible), found string\n\tat (main):2:1"},
      {"text.format_float(1.5, \"f\", -1, 16)", "",
       "Runtime Error: strconv: illegal AppendFloat/FormatFloat bitSize\n\tat (main):2:1"},
      {"text.format_int(5, 1)", "", "Runtime Error: strconv: illegal AppendInt/FormatInt base\n\tat (main):2:1"},
      // the reference slices out of range here; the padding is cut as for longer strings
      {"fmt.print(text.pad_left(\"\", 7, \"xy\"), \"|\", text.pad_right(\"\", 4, \"xyz\"))", "yxyxyxy|xyzx"},
  };
  RunTextCases(cases);
}

// s is "ab" repeated, 2000000 bytes. "ba(b)$" matches the last three bytes, so the group begins at
// 1999999. Replacing the leading "a" and the trailing "b" with "xyz" adds 2 + 2 bytes, giving
// 2000004. split at "ba" with n 3 gives "a", "" and the remaining 1999995 bytes. Each of the
// 1000000 a's grows by 2 under replace, giving 4000000.
TEST(TextTest, VeryLongStrings) {
  const Case cases[] = {
      {"s := text.repeat(\"ab\", 1000000); fmt.print(len(s), \" \", text.re_find(\"ba(b)$\", s)[0][1].begin, \" \", "
       "len(text.re_replace(\"^a|b$\", s, \"xyz\")), \" \", len(text.re_split(\"ba\", s, 3)[2]), \" \", "
       "len(text.replace(s, \"a\", \"xyz\", -1)), \" \", text.count(s, \"ba\"))",
       "2000000 1999999 2000004 1999995 4000000 999999"},
      {"s := text.pad_left(\"x\", 3000000, \"-\"); fmt.print(len(s), text.has_suffix(s, \"-x\"))", "3000000true"},
      // results above the size limit fail before anything that large is built
      {"text.repeat(\"ab\", 1100000000)", "", "Runtime Error: exceeding string size limit\n\tat (main):2:1"},
      {"text.pad_right(\"a\", 2147483648)", "", "Runtime Error: exceeding string size limit\n\tat (main):2:1"},
      {"text.replace(text.repeat(\"a\", 1000), \"a\", text.repeat(\"b\", 3000000), -1)", "",
       "Runtime Error: exceeding string size limit\n\tat (main):2:1"},
      {"text.format_float(1.5, \"f\", 2147483647, 64)", "", "Runtime Error: exceeding string size limit\n\tat (main):2:1"},
  };
  RunTextCases(cases);
}

// Covers case mapping of letters with distinct title case, Unicode spaces for trim_space and
// fields, and ill-formed bytes, which case mapping turns into U+FFFD.
TEST(TextTest, UnicodeAndInvalidBytes) {
  const Case cases[] = {
      {"fmt.print(text.to_upper(\"\\u01c6 \\u0250\"), text.to_title(\"\\u01c6\"), text.equal_fold(\"\\u00df\", \"\\u1e9e\"))",
       "\u01c4 \u2c6f\u01c5true"},
      {"fmt.print(text.title(\"\\u00e7a-b_c d\"), \"|\", text.trim_space(\"\\u3000 x \\u0085\"), \"|\", "
       "text.fields(\" a\\u00a0b\\u2028c \"))",
       "\u00c7a-B_c D|x|[\"a\", \"b\", \"c\"]"},
      {"fmt.print(text.to_upper(\"\\xffa\\u00e9\") == \"\\ufffdA\\u00c9\", text.trim_right(\"ab\\xff\", \"\\ufffd\"), "
       "text.last_index_any(\"\\u00e9\\xff\", \"\\ufffd\"))",
       "trueab2"},
  };
  RunTextCases(cases);
}

// Join reads string elements where they are and converts the others; split hands its
// pieces over as they are found; case mapping of ASCII text goes byte by byte.
TEST(TextTest, JoinSplitAndCaseOfEveryKind) {
  // split(12131, 1) converts both arguments to strings and splits "12131" at each "1". split_n
  // with 0 gives an empty array. Splitting at "" goes by code point, so é stays whole.
  const Case cases[] = {
      {"fmt.print(text.join([1, \"a\", 2.5, 'c', true], \"-\"), \"|\", text.join([], \",\"), \"|\", "
       "text.join([\"x\"], 7), \"|\", text.join(immutable([\"p\", \"q\"]), \"\"))",
       "1-a-2.5-c-true||x|pq"},
      {"text.join([\"a\", undefined], \",\")", "",
       "Runtime Error: invalid type for argument 'first[1]' in call to 'user-function:join': expected "
       "string(compatible), found undefined\n\tat (main):2:1"},
      {"fmt.print(text.split(\"a,b,,c\", \",\"), text.split(\"\", \",\"), text.split(\"ab\u00e9\", \"\"), "
       "text.split_after(\"a,b\", \",\"), text.split(12131, 1))",
       "[\"a\", \"b\", \"\", \"c\"][\"\"][\"a\", \"b\", \"\u00e9\"][\"a,\", \"b\"][\"\", \"2\", \"3\", \"\"]"},
      {"fmt.print(text.split_n(\"a,b,c\", \",\", 2), text.split_n(\"a,b,c\", \",\", 0), "
       "text.split_n(\"a,b,c\", \",\", 9), text.split_after_n(\"a,b,c\", \",\", 2), text.split_n(\"abc\", \"\", 2))",
       "[\"a\", \"b,c\"][][\"a\", \"b\", \"c\"][\"a,\", \"b,c\"][\"a\", \"bc\"]"},
      {"fmt.print(text.to_upper(\"node-7:Az{\"), text.to_lower(\"NODE-7:aZ@[\"), text.to_title(\"ab\"), "
       "text.to_upper(\"\u00e9a\"), text.to_upper(5))",
       "NODE-7:AZ{node-7:az@[AB\u00c9A5"},
  };
  RunTextCases(cases);
}

}  // namespace
}  // namespace tengo
