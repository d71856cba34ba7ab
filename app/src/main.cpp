#include "lib.hpp"

int main() { tamberlo::run(); }
