#include "run.h"

int main(int argc, char** argv) { vesk::app::app_main(argc, argv); }
