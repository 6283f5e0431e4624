#include "pipeline/Lut3D.h"

#include <stdexcept>

#include "gpu/ContextUseGuard.h"
#include "gpu/Format.h"

namespace velkor::lumivar::io {

std::unique_ptr<Lut3D> Lut3D::FromFile(const std::filesystem::path& path, std::shared_ptr<gpu::IContext> context) {
    return std::make_unique<Lut3D>(ParseCubeFile(path), std::move(context));
}

std::unique_ptr<Lut3D> Lut3D::FromText(std::string_view text, std::shared_ptr<gpu::IContext> context) {
    return std::make_unique<Lut3D>(ParseCubeText(text), std::move(context));
}

Lut3D::Lut3D(CubeTable table, std::shared_ptr<gpu::IContext> context) : mTitle(std::move(table.title)) {
    mSizeX = mSizeY = mSizeZ = float(table.size);
    Upload(table, context);
}

eFormat Lut3D::GetFormat() const {
    if (!mImage) {
        throw std::runtime_error("LUT has no image");
    }
    return mImage->GetFormat();
}

glm::ivec3 Lut3D::GetSize() const {
    return glm::ivec3(int(mSizeX), int(mSizeY), int(mSizeZ));
}

void Lut3D::Upload(const CubeTable& table, const std::shared_ptr<gpu::IContext>& context) {
    if (!context) {
        throw std::runtime_error("No GPU context for the LUT");
    }
    gpu::ContextUseGuard guard(context);

    // The parser guarantees the count already; checked again so an empty or short table can never
    // reach the backend as a 0 x 0 x 0 image.
    const double expectedBytes = double(mSizeX) * double(mSizeY) * double(mSizeZ) *
                                 double(gpu::GetBytesPerPixel(FORMAT_RGBA16));
    if (table.entries.empty() || double(table.entries.size() * sizeof(Rgba16)) != expectedBytes) {
        throw std::runtime_error(kCubeSizeMismatchError);
    }

    auto image = context->CreateImage3D(GetSize(), FORMAT_RGBA16, gpu::MEMORY_DEVICE_ACCESS_READ,
                                        gpu::MEMORY_HOST_ACCESS_WRITE_ONLY, table.entries.data(),
                                        gpu::MEMORY_LOCATION_DEVICE, std::nullopt);
    // A native creation failure only logs in the backend; a LUT without its image must not count
    // as loaded.
    if (!image || !image->IsValid()) {
        throw std::runtime_error("Failed to create LUT image");
    }
    mImage = std::move(image);
    mLoaded = true;
}

} // namespace velkor::lumivar::io
