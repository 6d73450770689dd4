#include "app/run.hpp"

int main(int argc, char** argv) { vexo::app::run(argc, argv); }
