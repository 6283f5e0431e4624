#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "gpu/IContext.h"
#include "pipeline/CubeParser.h"
#include "pipeline/ILut.h"

namespace velkor::lumivar::io {

// A ".cube" 3D LUT uploaded as an N x N x N RGBA16 image: texel (x, y, z) is file entry
// x + N y + N² z (red fastest), so the kernels' (R, G, B) coordinate addresses (x, y, z).
// Complete when constructed; every failure (parse, size, upload) is an exception.
class Lut3D final : public ILut3D {
public:
    // Named factories: a (path) and a (text) constructor would make a string literal ambiguous.
    [[nodiscard]] static std::unique_ptr<Lut3D> FromFile(const std::filesystem::path& path,
                                                         std::shared_ptr<gpu::IContext> context);
    [[nodiscard]] static std::unique_ptr<Lut3D> FromText(std::string_view text, std::shared_ptr<gpu::IContext> context);

    // Uploads an already parsed table.
    Lut3D(CubeTable table, std::shared_ptr<gpu::IContext> context);

    [[nodiscard]] const std::string& GetTitle() const override { return mTitle; }
    [[nodiscard]] bool IsLoaded() const override { return mLoaded; }
    [[nodiscard]] gpu::IImage3D* GetImage() const override { return mImage.get(); }
    [[nodiscard]] eFormat GetFormat() const override;
    [[nodiscard]] glm::ivec3 GetSize() const override;

private:
    void Upload(const CubeTable& table, const std::shared_ptr<gpu::IContext>& context);

    std::string mTitle;
    float mSizeX = 0.0f;
    float mSizeY = 0.0f;
    float mSizeZ = 0.0f;
    std::unique_ptr<gpu::IImage3D> mImage;
    bool mLoaded = false;
};

} // namespace velkor::lumivar::io
