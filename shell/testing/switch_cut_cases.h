// Texts from which taking the value-less switch "/o" (the group "Overwrite;O") must leave the rest
// reading as it did: the neighbours of the cut do not join, and a quoted value that the switch leaves
// behind brings nothing to light. The other switch names are digits, which no tool reads. left is the
// text after the switch is taken.
#pragma once

namespace switch_cut_cases {

struct Case {
  const char* text;
  const char* left;
};

inline constexpr Case kCases[] = {
    // Plain texts: nothing to keep apart.
    {"/o", ""},
    {"/o /6x", " /6x"},
    {"/6x /o", "/6x "},
    {"/6x/o/7", "/6x/7"},
    {"/o\"a b.avi\"", "\"a b.avi\""},
    {"/o-5 /6", "-5 /6"},
    // Neighbours that would join: /6's value would run on over the quote and bring /7 to light.
    {"/6x/o''\"/7/", "/6x ''\"/7/"},
    {"/6\xdf/o''\"/7/", "/6\xdf ''\"/7/"},
    {"/6x/o\"a /7\"", "/6x \"a /7\""},
    {"a.avi/o,b.avi", "a.avi ,b.avi"},
    // A blank after a lone "/" is its name, and a value would follow that straight on.
    {"/ /o,x", "/  ,x"},
    // A single-quoted value hid a "/" or a double quote; left on its own it would not.
    {"/o'a /7' /8", " /8"},
    {"/o'/7", ""},
    {"/6x/o'/7", "/6x"},
    {"/o'a\"b' /7", " /7"},
    {"/o'ab' /7", "'ab' /7"},
    // A double-quoted value reads the same on its own, to its close or, unclosed, to the end.
    {"/o\"a /7", "\"a /7"},
    {"/o\"a /7\" /8", "\"a /7\" /8"},
};

}  // namespace switch_cut_cases
