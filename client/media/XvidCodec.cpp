/*
 * Loads the XviD library at run time, resolves its three entry points and runs its global
 * initialisation. After a success, init() returns at once. Every failure goes through unload(),
 * which resets all state so that a later init() can start over.
 */
#include "client/media/XvidCodec.h"

#include <dlfcn.h>
#include <xvid.h>

namespace kiv::media {

XvidCodec::XvidCodec(std::string libraryName) : m_libraryName(std::move(libraryName)) {}

XvidCodec::~XvidCodec() {
    unload();
}

bool XvidCodec::init() {
    if (m_ready) return true;
    m_library = dlopen(m_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) return false;
    m_global = reinterpret_cast<EntryPoint>(dlsym(m_library, "xvid_global"));
    m_encore = reinterpret_cast<EntryPoint>(dlsym(m_library, "xvid_encore"));
    m_decore = reinterpret_cast<EntryPoint>(dlsym(m_library, "xvid_decore"));
    if (!m_global || !m_encore || !m_decore) {
        unload();
        return false;
    }
    xvid_gbl_init_t init{};
    init.version = kInterfaceVersion;
    init.cpu_flags = 0;  // the library detects the processor
    int r = m_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    // Only a version refusal triggers the retry. The fallback is kept in m_version so that
    // encoders and decoders write the same word into their records.
    if (r == XVID_ERR_VERSION) {
        // A library that no longer takes interface 1.0.0 gets the version of
        // the header we were built with.
        m_version = XVID_VERSION;
        init.version = m_version;
        r = m_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    }
    if (r != 0) {
        unload();
        return false;
    }
    m_ready = true;
    return true;
}

void XvidCodec::unload() {
    m_ready = false;
    m_global = m_encore = m_decore = nullptr;
    m_version = kInterfaceVersion;
    if (m_library) dlclose(m_library);
    m_library = nullptr;
}

}  // namespace kiv::media
