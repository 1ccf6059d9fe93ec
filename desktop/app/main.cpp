// The brivane executable.
#include "desktop/app.hpp"

int main(int argc, char** argv) { return desktop::app_user_main(argc, argv); }
