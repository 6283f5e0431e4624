#pragma once

// The plug-in's own handlers and importer, with the engine's GPU seams replaced: the library's context
// is a recording context and every clip gets the decoder of its kind from a fake decoder set (its
// pipeline writes the frame number and a hash of the settings into each frame). Restores the defaults
// when done.

#include "premiere-pro/ImporterLumivar/ImporterLumivar.h"
#include "premiere-pro/ImporterLumivar/Plugin.h"

#include "decoders/DecoderTestSupport.h"
#include "decoders/Library.h"

namespace velkor::lumivar::testing {

struct FakeEngine {
    FakeDecoderSet set;
    FakePRRawDecoderSet prraw;
    FakeEngine() {
        vuzavoraziv::ImporterHooks hooks = vuzavoraziv::DefaultImporterHooks();
        auto context = std::static_pointer_cast<gpu::IContext>(set.context);
        hooks.cudaOwn = [] { return std::shared_ptr<gpu::IContext>(); };
        hooks.openClOwn = [context] { return context; };
        hooks.getDecoder = [this](decoders::Library&, decoders::eCodec, eContainer container) {
            return container == CONTAINER_MOV ? std::static_pointer_cast<decoders::IDecoder>(prraw.decoder)
                                              : std::static_pointer_cast<decoders::IDecoder>(set.decoder);
        };
        vuzavoraziv::SetImporterHooks(hooks);
        vuzavoraziv::PluginHooks plugin = vuzavoraziv::DefaultPluginHooks();
        plugin.modulePath = [] { return std::filesystem::path("/plugins/ImporterLumivar.prm"); };
        vuzavoraziv::SetHooks(plugin);
    }
    ~FakeEngine() {
        vuzavoraziv::ImporterLumivar::Shutdown();
        vuzavoraziv::SetHooks(vuzavoraziv::DefaultPluginHooks());
        vuzavoraziv::SetImporterHooks(vuzavoraziv::DefaultImporterHooks());
    }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;
};

} // namespace velkor::lumivar::testing
