/*
 * Passes the arguments after the program name, the full catalogue and the standard streams to the
 * harness.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "catalogue.hpp"
#include "harness.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quarn_selfcheck::run(quarn_selfcheck::catalogue(), args, std::cout, std::cerr);
}
