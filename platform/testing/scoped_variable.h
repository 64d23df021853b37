// Tests only: an environment variable set (or, with no value, unset) for the life of the object.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

struct ScopedVariable {
  std::string name;
  std::optional<std::string> previous;
  ScopedVariable(const char* n, std::optional<std::string> value) : name(n) {
    if (const char* was = std::getenv(n)) previous = was;
    if (value)
      setenv(n, value->c_str(), 1);
    else
      unsetenv(n);
  }
  ~ScopedVariable() {
    if (previous)
      setenv(name.c_str(), previous->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
};
