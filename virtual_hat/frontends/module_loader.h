// The virtual HAT's modules: the window view (libvhat_window.so), the recordings' encoders
// (libvhat_record.so: libwebp, giflib) and the PNG encoder of captures and screenshots
// (libvhat_png.so: libpng, zlib) are shared libraries of their own, each loaded the first time
// it is asked for, so that a run without a view, recording or capture starts without the
// libraries they need.
//
// - A module is looked for first in the installed tree that the running code lies in (a program
//   in its bin/, the stand-in in lib/hat-run/, a module in lib/hat-demo/), wherever that tree
//   was installed or moved to; then where this build made it; then where it installs it. So an
//   installed program takes its own tree's modules, a program of the build the build's.
// - A module, once loaded, stays until the process ends (what it starts, such as SDL2's threads,
//   lives as long).
// - The WebAssembly build has no modules: what they hold is linked into the page's program. The
//   sanitizers' build links the encoders into its stand-in, which is built without the
//   sanitizers and cannot load modules built with them.
#pragma once

#include <string>
#include <vector>

namespace vhat {

// The entry point `symbol` of module `name` ("record" for libvhat_record.so), loaded the first
// time. Null, with `error` set ("the record module cannot be loaded (...)"), when it cannot be.
void* module_symbol(const std::string& name, const char* symbol, std::string& error);

// Where module `name` is looked for, in order.
std::vector<std::string> module_paths(const std::string& name);

// The first of `paths` that exists is loaded and `symbol` looked up in it: null, with `error`
// saying why ("the NAME module cannot be loaded (...)"), when none exists, the file cannot be
// loaded or lacks the symbol. What module_symbol() does with module_paths().
void* load_module_symbol(const std::string& name, const std::vector<std::string>& paths,
                         const char* symbol, std::string& error);

}  // namespace vhat
