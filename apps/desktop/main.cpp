/*
 * Hands the whole program to twk::desktop::run; main takes no arguments.
 */
#include "apps/desktop/app/run.h"

int main() { twk::desktop::run(); }
