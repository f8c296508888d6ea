#pragma once

#include <string>

namespace kiv::media {

// The XviD codec library, loaded at run time (dlopen) so that the client
// starts without it and a video call reports that it cannot start. Takes
// the three entry points by name and initialises the library once. The
// encoder and decoder objects share one XvidCodec (std::shared_ptr), which
// keeps the library loaded while either exists.
//
// init() on one thread before the encoders and decoders are made; after
// that the object is read-only and any thread may use it.
class XvidCodec {
  public:
    // An entry point: (instance handle, operation, parameter record,
    // statistics record) -> 0 or a byte count on success, negative on error.
    using EntryPoint = int (*)(void* handle, int operation, void* parameters, void* statistics);

    // The library's file name, found through the dynamic loader's path.
    static constexpr const char* kLibraryName = "libxvidcore.so.4";
    // The interface version written into every record: 1.0.0.
    static constexpr int kInterfaceVersion = 0x00010000;

    // Nothing loaded yet; `libraryName` is what init() loads.
    explicit XvidCodec(std::string libraryName = kLibraryName);
    // Unloads the library.
    ~XvidCodec();
    XvidCodec(const XvidCodec&) = delete;
    XvidCodec& operator=(const XvidCodec&) = delete;

    // Loads the library, takes "xvid_global", "xvid_encore" and
    // "xvid_decore", and initialises it (processor features detected by the
    // library). True when ready; false, with the library unloaded, when any
    // step fails. Does nothing more once ready.
    bool init();
    bool ready() const { return m_ready; }

    // The version word to write into records: kInterfaceVersion, unless the
    // library refused it at init() and took its own version instead.
    int version() const { return m_version; }
    // The entry points; null until ready.
    EntryPoint encore() const { return m_encore; }
    EntryPoint decore() const { return m_decore; }

  private:
    void unload();

    std::string m_libraryName;
    void* m_library = nullptr;
    EntryPoint m_global = nullptr;
    EntryPoint m_encore = nullptr;
    EntryPoint m_decore = nullptr;
    int m_version = kInterfaceVersion;
    bool m_ready = false;
};

}  // namespace kiv::media
