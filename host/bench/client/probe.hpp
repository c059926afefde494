#pragma once
// The whole-client benchmark's probe, compiled only into the benchmark builds of the client
// and of the floor program. The runner hands it one end of a socket pair (the descriptor in
// VEYRA_BENCH_CONTROL_FD) and speaks lines over it:
//   runner → probe   eval <id> <async function body, one line>
//                    hide <id> | show <id> | quit <id>
//                    arrivals-start <id> | arrivals-take <id>
//                    draws-start <id> | draws-take <id>
//   probe → runner   load-finished <epoch µs>
//                    reply <id> ok <JSON> | reply <id> err <text>
//                    reply <id> ok [<µs>, …]   (arrivals-take: monotonic arrival times)
//                    reply <id> ok {"frames":N,"pixels":N}   (draws-take: what the view drew)
// Arrivals are script messages whose text contains "bench", timed on the main thread as
// they come in, before any handler runs; back-to-back calls from the page thus give one
// whole round trip per gap.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace veyra::bench {

// Attaches to the window when the runner named a control descriptor; otherwise does nothing.
// The window and view must outlive the event loop.
void attach_probe(GtkWindow* window, WebKitWebView* view);

}  // namespace veyra::bench
