// The kit's images and fence syncs.
//
// An image stands for a buffer of one of the kit's live contexts; the kit
// keeps only its record. The kit submits every command before the call that
// made it returns, so a fence is signalled when it is created and a wait
// is satisfied at once: the stand-in's documented choice.
#include "KitObjects.h"
#include "KitState.h"

#include "gpukit/QcEgl.h"

#include <mutex>
#include <set>

namespace {

// One mutex guards both sets and the counter. Images and syncs draw their handles from the same
// counter, so an image's handle is not mistaken for a sync's.
struct Records {
    std::mutex mutex;
    std::set<uintptr_t> images;
    std::set<uintptr_t> syncs;
    uintptr_t next = 0x4B490001;
};

Records& records()
{
    // Made on the first call; C++ makes that initialisation happen once even when threads race to
    // it.
    static Records r;
    return r;
}

void* add(std::set<uintptr_t>& set)
{
    // The caller must hold the records' mutex. The handle is a counter value dressed as a pointer,
    // so it must not be dereferenced. Numbers are not handed out again after a destroy, which
    // keeps an old handle unknown.
    const uintptr_t handle = records().next++;
    set.insert(handle);
    return reinterpret_cast<void*>(handle);
}

bool remove(std::set<uintptr_t>& set, void* handle)
{
    // erase answers how many elements went, 1 or 0, so destroying the same handle twice fails the
    // second time.
    return set.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
}

bool known(const std::set<uintptr_t>& set, void* handle)
{
    return set.count(reinterpret_cast<uintptr_t>(handle)) == 1;
}

} // namespace

EGLImageKHR qceglCreateImageKHR(EGLDisplay dpy, EGLContext context, EGLenum, EGLClientBuffer buffer, const EGLint*)
{
    // Success is set first so that an error left by an earlier call does not outlast this one;
    // each failure below then replaces it.
    gpukit::setError(EGL_SUCCESS);
    if (!gpukit::displayReady(dpy))
        return EGL_NO_IMAGE_KHR;
    // isLiveContext takes and releases the object lock by itself, before the records' mutex is
    // taken, so the two are not held together and need no order between them.
    if (!gpukit::isLiveContext(context)) {
        gpukit::setError(EGL_BAD_CONTEXT);
        return EGL_NO_IMAGE_KHR;
    }
    // The buffer is only tested for null. Nothing of it or of the context is stored with the
    // handle.
    if (buffer == nullptr) {
        gpukit::setError(EGL_BAD_PARAMETER);
        return EGL_NO_IMAGE_KHR;
    }
    std::lock_guard<std::mutex> lock(records().mutex);
    return add(records().images);
}

EGLBoolean qceglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image)
{
    gpukit::setError(EGL_SUCCESS);
    if (!gpukit::displayReady(dpy))
        return EGL_FALSE;
    std::lock_guard<std::mutex> lock(records().mutex);
    return remove(records().images, image) ? EGL_TRUE : gpukit::fail(EGL_BAD_PARAMETER);
}

EGLSyncKHR qceglCreateSyncKHR(EGLDisplay dpy, EGLenum type, const EGLint* attribList)
{
    gpukit::setError(EGL_SUCCESS);
    if (!gpukit::displayReady(dpy))
        return EGL_NO_SYNC_KHR;
    // Only fences are made, and the attribute list must be null or end at once.
    if (type != EGL_SYNC_FENCE_KHR || (attribList != nullptr && attribList[0] != EGL_NONE)) {
        gpukit::setError(EGL_BAD_ATTRIBUTE);
        return EGL_NO_SYNC_KHR;
    }
    std::lock_guard<std::mutex> lock(records().mutex);
    return add(records().syncs);
}

EGLBoolean qceglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync)
{
    gpukit::setError(EGL_SUCCESS);
    if (!gpukit::displayReady(dpy))
        return EGL_FALSE;
    std::lock_guard<std::mutex> lock(records().mutex);
    return remove(records().syncs, sync) ? EGL_TRUE : gpukit::fail(EGL_BAD_PARAMETER);
}

EGLint qceglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint, EGLTimeKHR)
{
    gpukit::setError(EGL_SUCCESS);
    if (!gpukit::displayReady(dpy))
        return EGL_FALSE;
    std::lock_guard<std::mutex> lock(records().mutex);
    // The flags and the timeout have no influence: a known sync is satisfied without waiting.
    return known(records().syncs, sync) ? EGL_CONDITION_SATISFIED_KHR : gpukit::fail(EGL_BAD_PARAMETER);
}

EGLBoolean qceglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute, EGLint* value)
{
    gpukit::setError(EGL_SUCCESS);
    if (!gpukit::displayReady(dpy))
        return EGL_FALSE;
    std::lock_guard<std::mutex> lock(records().mutex);
    // The handle is checked before the pointer, and both failures give the same error. The values
    // below are constants because a sync here has no state of its own.
    if (!known(records().syncs, sync))
        return gpukit::fail(EGL_BAD_PARAMETER);
    if (value == nullptr)
        return gpukit::fail(EGL_BAD_PARAMETER);
    switch (attribute) {
    case EGL_SYNC_TYPE_KHR:
        *value = static_cast<EGLint>(EGL_SYNC_FENCE_KHR);
        return EGL_TRUE;
    case EGL_SYNC_STATUS_KHR:
        *value = EGL_SIGNALED_KHR;
        return EGL_TRUE;
    case EGL_SYNC_CONDITION_KHR:
        *value = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
        return EGL_TRUE;
    default:
        return gpukit::fail(EGL_BAD_ATTRIBUTE);
    }
}
