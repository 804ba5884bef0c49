/*
 * Hands the command line to start_up, then keys texts without ever returning.
 */
#include "encoder/dotra.hpp"
#include "process/process.hpp"

int main(int argc, char* argv[]) {
  dotra::process::start_up(argc, argv, dotra::encoder::usage());
  dotra::encoder::DOTRA();
}
