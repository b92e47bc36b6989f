/*
 * Passes the arguments to kel::runApplication and returns its result as exit status.
 */
#include "app/Application.h"

int main(int argc, char** argv) { return kel::runApplication(argc, argv); }
