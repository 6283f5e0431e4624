#pragma once

#include <memory>

#include "gpu/IContext.h"

namespace velkor::lumivar::gpu {

// Holds a context and brackets a scope with IContext::BeginUse / IContext::EndUse, so the end-use call
// is made also when the scope is left by an exception. The results of both calls are ignored.
class ContextUseGuard final {
public:
    explicit ContextUseGuard(std::shared_ptr<IContext> context) : mContext(std::move(context)) {
        if (mContext)
            mContext->BeginUse();
    }
    ~ContextUseGuard() {
        if (mContext)
            mContext->EndUse();
    }
    ContextUseGuard(const ContextUseGuard&) = delete;
    ContextUseGuard& operator=(const ContextUseGuard&) = delete;

    [[nodiscard]] const std::shared_ptr<IContext>& GetContext() const { return mContext; }

private:
    std::shared_ptr<IContext> mContext;
};

} // namespace velkor::lumivar::gpu
