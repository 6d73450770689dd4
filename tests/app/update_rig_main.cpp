// The launcher with its updater's feed and public key taken from VEXO_RIG_UPDATE_FEED and
// VEXO_RIG_UPDATE_PUBLIC_KEY, so that tests can sign releases with keys of their own. Everything
// else is the shipped program.
#include <cstdlib>

#include "app/run.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  vexo::app::UpdaterOverride updater{std::getenv("VEXO_RIG_UPDATE_FEED"),
                                     std::getenv("VEXO_RIG_UPDATE_PUBLIC_KEY")};
  vexo::app::run(argc, argv, vexo::shell::gtk::GtkShell::create, &updater);
}
