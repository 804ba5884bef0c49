#include "encoder/dotra.hpp"
#include "record_io/failure.hpp"

int main() {
  dotra::record_io::start_up();
  dotra::encoder::DOTRA();
}
