#include "encoder/dotra.hpp"
#include "process/process.hpp"

int main() {
  dotra::process::start_up();
  dotra::encoder::DOTRA();
}
