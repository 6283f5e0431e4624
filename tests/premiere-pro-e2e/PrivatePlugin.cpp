/*
 * Builds a private copy of the plug-in for one test. The constructor copies the built file into a
 * temporary data folder, which XDG_DATA_HOME names while the object lives. It links the ProRes RAW
 * decoder library beside the copy when one was built, and it can link a shared GPU program cache
 * into the product folder. ProductFolder fixes the layout that the cache path, the log folder and
 * the log reader all derive from.
 */
#include "PrivatePlugin.h"

#include "io/prraw/PRRawLibrary.h"

#include <fstream>
#include <sstream>

namespace velkor::lumivar::testing {

namespace {

std::filesystem::path ProductFolder(const std::filesystem::path& data) { return data / "VELKORFILM" / "VELKOR Lumivar"; }

} // namespace

std::filesystem::path ProgramCacheIn(const std::filesystem::path& data) { return ProductFolder(data) / "GpuCache"; }

PrivatePlugin::PrivatePlugin(const std::filesystem::path& sharedProgramCache)
    : mXdg("XDG_DATA_HOME", mData.Path().string()), mFile(mData.Path() / "ImporterLumivar.prm") {
    std::filesystem::copy_file(LUMIVAR_PLUGIN_FILE, mFile);
    // The ProRes RAW decoder library is found beside the plug-in, as in the built plug-in's folder.
    const std::filesystem::path decoderLibrary = std::filesystem::path(LUMIVAR_PLUGIN_DIR) / io::prraw::LIBRARY_FILE_NAME;
    if (std::filesystem::exists(decoderLibrary)) {
        std::filesystem::create_symlink(decoderLibrary, mData.Path() / io::prraw::LIBRARY_FILE_NAME);
    }
    // An empty path leaves the cache folder absent. Otherwise the product folder has to exist
    // first, because the directory symlink is created at its GpuCache path and its parents are not
    // made.
    if (!sharedProgramCache.empty()) {
        std::filesystem::create_directories(sharedProgramCache);
        std::filesystem::create_directories(ProductFolder(mData.Path()));
        std::filesystem::create_directory_symlink(sharedProgramCache, ProgramCacheIn(mData.Path()));
    }
}

std::filesystem::path PrivatePlugin::ProgramCache() const { return ProgramCacheIn(mData.Path()); }

std::filesystem::path PrivatePlugin::LogFolder() const { return ProductFolder(mData.Path()) / "Logs"; }

std::string PrivatePlugin::LogText() const {
    std::string all;
    std::error_code ignored;
    // The error_code overload makes a missing log folder yield no entries, so the text comes back
    // empty instead of throwing.
    for (const auto& item : std::filesystem::directory_iterator(LogFolder(), ignored)) {
        std::ifstream in(item.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

} // namespace velkor::lumivar::testing
