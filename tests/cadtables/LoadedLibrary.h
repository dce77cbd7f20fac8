// A shared library opened with dlopen the way the CAD application opens its table libraries,
// closed again at the end of the scope.
#pragma once

#include <dlfcn.h>

namespace cadtest {

class LoadedLibrary {
public:
    explicit LoadedLibrary(const char *path) : m_handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    void *handle() const { return m_handle; }
    // The exported symbol name, or null when it is not exported or the library did not load.
    void *symbol(const char *name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

private:
    void *m_handle;
};

} // namespace cadtest
