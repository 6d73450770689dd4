#include <malloc.h>

#include "app/run.hpp"
#include "shell/gtk/gtk_shell.hpp"

// Few allocator arenas for many threads. The workers, blocking threads and transfer threads all
// allocate, and by default each can get an arena of its own that keeps what was freed in it for its
// own later use: the room an install frees on one thread and wants again on another then nearly
// doubles the memory the launcher holds. A few shared arenas give it back wherever it is needed next.
constexpr int allocator_arenas = 4;

int main(int argc, char** argv) {
  // Before any thread starts.
  ::mallopt(M_ARENA_MAX, allocator_arenas);
  vexo::app::run(argc, argv, vexo::shell::gtk::GtkShell::create);
}
