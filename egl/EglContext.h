// The layer's context records, make-current and the rollback state.
//
// A context is current in at most one thread; its draw and read surfaces
// carry `bound` while it holds them. Contexts and surfaces destroyed while
// in use are marked and deleted by the make-current that lets them go.
// Lock order everywhere: eglSurfaceLock, then eglContextLock.
#pragma once

#include "EglTracker.h"

#include "gfxapi/EglTypes.h"
#include "kd/Kd.h"

#include "EglSurface.h"

struct EglDisplayContext;

struct EglContext : EglTrackedRecord {
    EGLenum api;
    int valid;
    EGLint configId;
    uint32_t draw;
    uint32_t read;
    int current;
    uint8_t markedForDelete;
    KDThread ownerThread;
    EGLContext vendorContext;
    EglDisplayContext* display;
    int clientApiIndex;
};

EglContext* eglContextOf(EGLContext handle);
EGLContext eglContextHandle(const EglContext* context);
void deleteContext(EglContext* context);

enum class RollbackKind : int { BB = 0, MC = 1 };

struct RollbackInfo {
    int kind;
    int saved;
    // BB
    EglSurface* surface;
    EGLint height;
    EGLint width;
    EGLSurface vendorSurface;
    EGLContext context;
    int contextSet;
    EglBufferRecord backBuffer;
    EglBufferRecord resizeBuffer;
    // MC
    EglContext* mcContext;
    uint32_t draw;
    uint32_t read;
};

void EglIntSaveRollbackState(int kind, RollbackInfo* info, void* item, void* second);
void EglIntRollback(RollbackInfo* info);
void EglIntDestroyRollbackState(RollbackInfo* info);

EGLBoolean qceglMakeCurrentWrap(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext context);
