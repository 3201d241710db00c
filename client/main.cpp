/*
 * Runs client::main and returns its result as the exit code.
 */
#include "client/app.hpp"

int main() { return client::main(); }
