// Loading the virtual HAT's modules with dlopen.
#include "virtual_hat/frontends/module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace vhat {

namespace {

// The file this code lies in: the program, or the library it is part of (the kernel-device
// stand-in preloaded into another program, or a module: the window's, for its recordings).
std::string own_file() {
    Dl_info info;
    link_map* map = nullptr;
    // The link map's name is empty for the main program, which is why the /proc/self/exe lookup
    // follows.
    if (dladdr1(reinterpret_cast<void*>(&own_file), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        return map->l_name;
    }
    char self[4096];
    // readlink() adds no terminating NUL, so the string is built from the returned length. On
    // failure the result is "", which leads to no installed tree.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
}

// The installed tree that `file` lies in (its bin/, the stand-in's lib/hat-run/ or the modules'
// lib/hat-demo/), or "".
std::string installed_tree(const std::string& file) {
    // With no slash in `file`, npos + 1 wraps to 0 and `dir` is empty, so nothing below matches.
    const std::string dir = file.substr(0, file.find_last_of('/') + 1);
    for (const std::string tail : {"/" HAT_INSTALL_BINDIR "/", "/" HAT_INSTALL_LIBDIR "/hat-run/",
                                   "/" HAT_INSTALL_LIBDIR "/hat-demo/"}) {
        // With "bin" as the program directory, /opt/hat/bin/prog gives "/opt/hat". The comparison
        // is strict, so a `dir` that is nothing but the tail yields no tree.
        if (dir.size() > tail.size() &&
            dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0) {
            return dir.substr(0, dir.size() - tail.size());
        }
    }
    return "";
}

}  // namespace

std::vector<std::string> module_paths(const std::string& name) {
    const std::string file = "libvhat_" + name + ".so";
    std::vector<std::string> paths;
    const std::string tree = installed_tree(own_file());
    if (!tree.empty()) {
        paths.push_back(tree + "/" HAT_INSTALL_LIBDIR "/hat-demo/" + file);
    }
    for (const std::string dir : {HAT_MODULE_DIR_BUILT, HAT_MODULE_DIR_INSTALLED}) {
        const std::string path = dir + "/" + file;
        // The installed tree may be one of the two fixed places; listing it twice would repeat it
        // in the error text.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(path);
        }
    }
    return paths;
}

void* load_module_symbol(const std::string& name, const std::vector<std::string>& paths,
                         const char* symbol, std::string& error) {
    std::string why;
    for (const std::string& path : paths) {
        // An absent file is passed over, but one that exists and fails ends the search, so its own
        // error is reported instead of being hidden by a later copy.
        if (access(path.c_str(), F_OK) != 0) {
            continue;
        }
        // RTLD_NOW makes an unresolved function fail here rather than at its first call;
        // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            why = dlerror();
            break;
        }
        void* entry = dlsym(module, symbol);
        if (entry != nullptr) {
            return entry;
        }
        why = dlerror();  // which names the file
        break;
    }
    // Still empty means that no path existed. Two paths a and b give "neither a nor b exists".
    if (why.empty()) {
        if (paths.size() == 1) {
            why = paths.front() + " does not exist";
        } else {
            why = "neither";
            for (size_t i = 0; i < paths.size(); ++i) {
                why += (i == 0 ? " " : " nor ") + paths[i];
            }
            why += " exists";
        }
    }
    error = "the " + name + " module cannot be loaded (" + why + ")";
    return nullptr;
}

void* module_symbol(const std::string& name, const char* symbol, std::string& error) {
    // Holds successes only, keyed as "name/symbol", so a failed load is tried again at the next
    // call.
    static std::map<std::string, void*> found;
    const std::string key = name + "/" + symbol;
    auto at = found.find(key);
    if (at != found.end()) {
        return at->second;
    }
    void* entry = load_module_symbol(name, module_paths(name), symbol, error);
    if (entry != nullptr) {
        found.emplace(key, entry);
    }
    return entry;
}

}  // namespace vhat
