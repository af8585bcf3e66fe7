/*
 * Starts the program and exits with the status that run returns.
 */
#include "core/app.hpp"

int main() { return brelqadin::run(); }
