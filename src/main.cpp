#include "app/run.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) { vexo::app::run(argc, argv, vexo::shell::gtk::GtkShell::create); }
