/*
 * Pairs the layer's built-in configs with configs the vendor driver reports and stores the pairs
 * in the display's vendorConfigMap. A call checks the attribute list, reads the vendor's configs
 * and their attribute words into a VendorConfigs, then builds one request row per built-in config
 * that supports the wanted client APIs. matchVendorConfigs filters the vendor rows against that
 * row, and the first match after sorting goes into the map. Request and vendor rows share one
 * index, attribute minus kEglFirstConfigAttribute. The map belongs to the display, so an entry
 * filled by an earlier call is kept, while a failed conversion empties the whole map.
 */
#include "EglConfigs.h"
#include "EglDisplay.h"
#include "EglState.h"

#include "egl/Egl.h"
#include "kd/Kd.h"
#include "util/Log.h"

#include <vector>

namespace {

// The vendor is not asked about these, so their words keep the zero that allocate() wrote.
// EGL_NONE is the list terminator and EGL_MATCH_NATIVE_PIXMAP a selection criterion; neither is a
// property a config can report.
bool skippedVendorAttribute(EGLint attribute)
{
    return attribute == kEglRetiredConfigAttribute || attribute == EGL_NONE || attribute == EGL_MATCH_NATIVE_PIXMAP;
}

// The vendor configs and their attribute words, in kd memory.
class VendorConfigs {
public:
    // Frees the arrays only. The config handles are plain values, so one copied into the map stays
    // usable after this.
    ~VendorConfigs()
    {
        kdFree(m_configs);
        kdFree(m_words);
        kdFree(m_rows);
    }

    // Row i points at word i * kEglConfigAttributeCount of one flat block. On failure the arrays
    // that were obtained are left to the destructor. Call it once per object, because it
    // overwrites the pointers without freeing them.
    bool allocate(EGLint count)
    {
        m_count = count;
        // At least one element, so that an empty vendor list does not ask for zero bytes and
        // mistake a null answer for a failure.
        const uint32_t n = static_cast<uint32_t>(count > 0 ? count : 1);
        m_configs = static_cast<EGLConfig*>(kdMalloc(n * sizeof(EGLConfig)));
        m_words = static_cast<EGLint*>(kdMalloc(n * kEglConfigAttributeCount * sizeof(EGLint)));
        m_rows = static_cast<const EGLint**>(kdMalloc(n * sizeof(EGLint*)));
        if (m_configs == nullptr || m_words == nullptr || m_rows == nullptr)
            return false;
        for (EGLint i = 0; i < count; ++i) {
            m_rows[i] = m_words + i * kEglConfigAttributeCount;
            // The caller leaves a word alone when it skips the attribute or the vendor's query
            // fails, so each word needs a defined value beforehand.
            for (int k = 0; k < kEglConfigAttributeCount; ++k)
                m_words[i * kEglConfigAttributeCount + k] = 0;
        }
        return true;
    }

    EGLint count() const { return m_count; }
    EGLConfig* configs() { return m_configs; }
    EGLint* words(EGLint i) { return m_words + i * kEglConfigAttributeCount; }
    const EGLint* const* rows() const { return m_rows; }

private:
    EGLint m_count = 0;
    EGLConfig* m_configs = nullptr;
    EGLint* m_words = nullptr;
    const EGLint** m_rows = nullptr;
};

// The vendor configs that satisfy the request, their indexes into matches;
// answers how many.
int matchVendorConfigs(VendorConfigs& vendor, const EGLint* request, int* matches)
{
    int found = 0;
    for (EGLint v = 0; v < vendor.count(); ++v) {
        logPrint(3, "Parsing config %d", v);
        bool matched = true;
        // k is the row offset and, added to kEglFirstConfigAttribute, the attribute's name. The
        // loop stops at the first mismatch; a request made up of EGL_DONT_CARE matches any config.
        for (int k = 0; k < kEglConfigAttributeCount && matched; ++k)
            if (request[k] != EGL_DONT_CARE)
                matched = eglMatchConfigAttribute(vendor.words(v), kEglFirstConfigAttribute + k, request[k], k);
        if (matched) {
            logPrint(3, "Found matching EGL config %d", v);
            matches[found++] = v;
        }
    }
    return found;
}

// Needs the vendor's own handle, not a converted one. The sizes are printed without separators, so
// 5, 6, 5, 0 reads "5650"; a channel whose query writes nothing shows as 0.
void logColourSizes(EGLDisplay vendorDisplay, EGLConfig config, EglVendorGetConfigAttrib getConfigAttrib)
{
    EGLint rgba[4] = {};
    const EGLint channels[4] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE};
    for (int c = 0; c < 4; ++c)
        getConfigAttrib(vendorDisplay, config, channels[c], &rgba[c]);
    logPrint(3, "RGBA = %d%d%d%d", rgba[0], rgba[1], rgba[2], rgba[3]);
}

} // namespace

// EGL_TRUE does not promise a match: a built-in config that finds none is logged and its entry
// stays as it was.
EGLBoolean eglGenericChooseConfigVendor(EGLDisplay dpy, void*, const EGLint* attribList, EglVendorGetConfigs getConfigs,
                                        EglVendorGetConfigAttrib getConfigAttrib, EglVendorConvertConfig convert,
                                        EglVendorReleaseConfig release)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "eglGenericChooseConfigVendor : bad display");
        eglSetError(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    logPrint(3, "eglGenericChooseConfigVendor is trying to match attribute list to our own config");
    if (attribList == nullptr) {
        logPrint(0, "eglGenericChooseConfigVendor : no attrib list?");
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    std::vector<EGLint> listed;
    EGLint apis = 0;
    // The list holds name and value pairs. Only the names are compared with EGL_NONE, so a value
    // with the same number does not end it.
    for (int i = 0; attribList[i] != EGL_NONE; i += 2) {
        const EGLint attribute = attribList[i];
        if (attribute < kEglFirstConfigAttribute || attribute > kEglLastConfigAttribute) {
            logPrint(0, "eglGenericChooseConfigVendor : bad attribs, attrib_list[%d]=%d", i, attribute);
            eglSetError(EGL_BAD_ATTRIBUTE);
            return EGL_FALSE;
        }
        // EGL_CONFORMANT carries the mask of wanted client APIs and is the one attribute whose
        // value counts. For the others only the name is kept, since the value comes from each
        // built-in config below. Without it apis stays 0 and no built-in config is considered.
        if (attribute == EGL_CONFORMANT)
            apis = attribList[i + 1];
        else
            listed.push_back(attribute);
    }
    if (display->vendorConfigMap == nullptr) {
        eglSetError(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    if (getConfigs == nullptr || getConfigAttrib == nullptr) {
        logPrint(0, "eglGenericChooseConfigVendor : no config func pointers?!");
        logPrint(0, "eglGenericChooseConfigVendor : failed (1st) vendor get configs");
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EGLint total = 0;
    if (!getConfigs(display->vendorDisplay, nullptr, 0, &total) || total < 0) {
        logPrint(0, "eglGenericChooseConfigVendor : failed (1st) vendor get configs");
        eglSetError(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    VendorConfigs vendor;
    if (!vendor.allocate(total)) {
        logPrint(0, "eglGenericChooseConfigVendor : failed dynamic allocs");
        eglSetError(EGL_BAD_ALLOC);
        return EGL_FALSE;
    }
    // The second call must deliver exactly the count the first announced; with fewer, the tail of
    // the handle array would be uninitialised.
    EGLint returned = 0;
    if (!getConfigs(display->vendorDisplay, vendor.configs(), total, &returned) || returned != total) {
        logPrint(0, "eglGenericChooseConfigVendor : failed (2nd) vendor get configs");
        eglSetError(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    for (EGLint v = 0; v < total; ++v) {
        for (EGLint attribute = kEglFirstConfigAttribute; attribute <= kEglLastConfigAttribute; ++attribute) {
            if (skippedVendorAttribute(attribute))
                continue;
            EGLint value = 0;
            if (getConfigAttrib(display->vendorDisplay, vendor.configs()[v], attribute, &value))
                vendor.words(v)[attribute - kEglFirstConfigAttribute] = value;
        }
    }

    std::vector<int> matches(static_cast<size_t>(total > 0 ? total : 1));
    EGLBoolean result = EGL_TRUE;
    for (int i = 0; i < kEglConfigCount && result; ++i) {
        const EGLint* builtIn = eglConfigs[i].attributes;
        const EGLint renderable = eglConfigWord(builtIn, EGL_RENDERABLE_TYPE);
        // One shared bit is enough: renderable 0x5 with apis 0x4 gives 0x4 and goes on, with apis
        // 0x2 it gives 0 and is skipped.
        if ((renderable & apis) == 0)
            continue;
        EGLint request[kEglConfigAttributeCount];
        eglDefaultChooseAttributes(request);
        // Listed attributes demand the built-in config's own value; the rest keep what
        // eglDefaultChooseAttributes wrote. A name listed twice just writes the same word again.
        for (EGLint attribute : listed)
            request[attribute - kEglFirstConfigAttribute] = eglConfigWord(builtIn, attribute);
        const int found = matchVendorConfigs(vendor, request, matches.data());
        if (found == 0) {
            logPrint(3, "No vendor config to match our %d (conf. bits = 0x%0x)", i + 1, renderable);
            continue;
        }
        // Sorts the indexes in matches from 0 to found - 1, both included; the vendor rows stay in
        // place.
        eglSortConfigs(vendor.rows(), matches.data(), 0, found - 1, 0);
        EglVendorConfigEntry& entry = display->vendorConfigMap[i];
        // Overwriting a filled entry would lose its handle without passing it to release.
        if (entry.vendorConfigAvail) {
            logPrint(0, "Already have a vendor config for %d - choosing twice for same client API?", i + 1);
            continue;
        }
        EGLConfig chosen = vendor.configs()[matches[0]];
        logPrint(3, "Found vendor config %d (0x%x) to match our %d", matches[0], eglWordOf(chosen), i + 1);
        entry.vendorConfigAvail = true;
        // The converter may replace the vendor's handle with another one. Null counts as out of
        // memory, and the error set here is what triggers the cleanup after the loop.
        if (convert != nullptr) {
            chosen = convert(chosen);
            if (chosen == nullptr) {
                entry.vendorConfigAvail = false;
                eglSetError(EGL_BAD_ALLOC);
                result = EGL_FALSE;
                break;
            }
        }
        entry.vendorConfig = chosen;
        // Looks the handle up again because chosen may now be the converted one.
        logColourSizes(display->vendorDisplay, vendor.configs()[matches[0]], getConfigAttrib);
    }
    // Clears the entire map, entries from earlier calls included, so that no half-filled map
    // remains. The caller sees EGL_NOT_INITIALIZED in place of EGL_BAD_ALLOC.
    if (eglPeekError() == EGL_BAD_ALLOC) {
        eglSetError(EGL_NOT_INITIALIZED);
        for (int i = 0; i < kEglConfigCount; ++i) {
            EglVendorConfigEntry& entry = display->vendorConfigMap[i];
            if (entry.vendorConfig != nullptr && release != nullptr)
                release(entry.vendorConfig);
            entry.vendorConfig = nullptr;
            entry.vendorConfigAvail = false;
        }
        return EGL_FALSE;
    }
    return result;
}
