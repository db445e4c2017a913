#!/usr/bin/env python3
"""Writes the trace wrappers of the public OpenVG, VGU and EGL functions.

generate_trace.py VG_TABLE EGL_TABLE OUTPUT_DIR writes
OUTPUT_DIR/TraceWrappers.inc (the wrappers), OUTPUT_DIR/EglImpl.h (the
layer's implementations the EGL wrappers call, eglFoo -> eglImplFoo) and
OUTPUT_DIR/include/egl/VgFunctions.h (the public OpenVG and VGU functions).
The OpenGL ES wrappers come with the thunks (generate_gl_thunks.py), from
the same formats (trace_formats.py).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from trace_formats import (argument_lines, parse_parameters, pointer, VG_ARGUMENT, EGL_ARGUMENT)  # noqa: E402

VG_HANDLES = {"VGHandle", "VGPath", "VGImage", "VGMaskLayer", "VGFont", "VGPaint"}
VG_RESULT = {"VGint": "%d", "VGfloat": "%f", "VGboolean": "%u", "VGbitfield": "0x%X", "VGuint": "0x%08x",
             "VGHardwareQueryResult": "0x%04x"}
# Wrappers with hand-written lines (TraceDetail.h): before the call, after it.
VG_BEFORE = {"vgSetiv", "vgSetfv", "vgSetParameteriv", "vgSetParameterfv", "vgGetiv", "vgGetfv",
             "vgGetParameteriv", "vgGetParameterfv", "vgSetGlyphToPath", "vgSetGlyphToImage", "vgAppendPathData",
             "vguPolygon"}
VG_AFTER = {"vgGetiv", "vgGetfv", "vgGetParameteriv", "vgGetParameterfv"}
# Argument lines given in full.
VG_LINES = {"vgSeti": ['"vgSeti: type: 0x%04x, value: %u", type, value']}

EGL_RESULT = {"EGLBoolean": ("(bool) %u", "{r}"), "EGLDisplay": ("(display) 0x%08" + '" PRIxPTR "', pointer("{r}")),
              "EGLSurface": ("(surface) 0x%08" + '" PRIxPTR "', pointer("{r}")),
              "EGLContext": ("(context) 0x%08" + '" PRIxPTR "', pointer("{r}")),
              "EGLenum": ("(enum) 0x%04x", "{r}"), "EGLint": ("(int) %d", "{r}"),
              "const char*": ("(string) %.30s", "{r}")}
EGL_NONE_LINES = {"eglGetCurrentContext": '"eglGetCurrentContext returned: (context) EGL_NO_CONTEXT"',
                  "eglGetCurrentDisplay": '"eglGetCurrentDisplay returned: (display) EGL_NO_DISPLAY"',
                  "eglGetCurrentSurface": '"eglGetCurrentSurface returned: (surface) EGL_NO_SURFACE"'}


def read(path, columns):
    rows = []
    with open(path) as table:
        for line in table:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split("|")]
            rows.append(fields + [""] * (columns - len(fields)))
    return rows


def signature(result, name, parameters):
    listed = ", ".join(f"{kind} {parameter}" for kind, parameter in parameters) or "void"
    return f"{result} {name}({listed})"


def vg_wrapper(family, result, name, parameters):
    api = "TraceApi::Vg"
    callee = f"qc{family}_{name}"
    passed = ", ".join(p for _, p in parameters)
    body = [f"    if (apiTraceFlag({api}) == 0)", f"        return {callee}({passed});",
            f"    const uint32_t traceLevel = apiTraceLevel({api});"]
    lines = VG_LINES.get(name) or argument_lines(name, parameters, VG_ARGUMENT, ", ")
    body += [f"    logPrint(traceLevel, {line});" for line in lines]
    if name in VG_BEFORE:
        body.append(f"    traceBefore_{name}(traceLevel, {passed});")
    call = f"{callee}({passed})"
    if result == "void":
        body.append(f"    {call};")
        if name in VG_AFTER:
            body.append(f"    traceAfter_{name}(traceLevel, {passed});")
        body.append(f'    logPrint(traceLevel, "{name} returned");')
    else:
        body.append(f"    const auto r = {call};")
        if name == "vgGetError":
            body.append('    logPrint(traceLevel, "vgGetError returned: %s (0x%04x)", vgErrorName(r), r);')
        elif name == "vgGetString":
            body += ["    if (r == nullptr)", '        logPrint(0, "vgGetString failed:  NULL returned");', "    else",
                     '        logPrint(traceLevel, "vgGetString returned: (string) %.40s", reinterpret_cast<const char*>(r));']
        elif family == "vgu":
            body += ["    if (r == VGU_NO_ERROR)", f'        logPrint(traceLevel, "{name} returned:  VGU_NO_ERROR");', "    else",
                     f'        logPrint(0, "{name} failed: %s (0x%04x)", vguErrorName(r), r);']
        elif result in VG_HANDLES:
            body.append(f'    logPrint(traceLevel, "{name} returned: 0x%X", r);')
        else:
            body.append(f'    logPrint(traceLevel, "{name} returned: {VG_RESULT[result]}", r);')
        body.append("    return r;")
    return f'extern "C" {signature(result, name, parameters)}\n{{\n' + "\n".join(body) + "\n}\n"


def egl_wrapper(result, name, parameters, outputs):
    api = "TraceApi::Egl"
    callee = "eglImpl" + name[3:]
    passed = ", ".join(p for _, p in parameters)
    body = [f"    if (apiTraceFlag({api}) == 0)", f"        return {callee}({passed});",
            f"    const uint32_t traceLevel = apiTraceLevel({api});"]
    body += [f"    logPrint(traceLevel, {line});" for line in argument_lines(name, parameters, EGL_ARGUMENT, "  ")]
    body.append(f"    const auto r = {callee}({passed});")
    form, value = EGL_RESULT[result]
    value = value.format(r="r")
    if name == "eglGetError":
        body.append('    logPrint(traceLevel, "eglGetError returned: %s (0x%04x)", eglErrorName(r), r);')
    else:
        if result in ("EGLBoolean",):
            failed = "r == EGL_FALSE"
        elif result == "EGLenum":
            failed = "r == EGL_NONE"
        else:
            failed = "r == nullptr"
        if name in EGL_NONE_LINES:
            body += [f"    if ({failed})", f"        logPrint(traceLevel, {EGL_NONE_LINES[name]});"]
        elif name == "eglGetDisplay":
            body += [f"    if ({failed})", '        logPrint(0, "eglGetDisplay failed: (display) EGL_NO_DISPLAY");']
        elif name == "eglQueryAPI":
            body += [f"    if ({failed})", '        logPrint(0, "eglQueryAPI failed: returned EGL_NONE");']
        else:
            body += [f"    if ({failed})",
                     f'        logPrint(0, "{name} failed: eglGetError = %s", eglErrorName(eglPeekError()));']
        extra_form, extra_values = "", ""
        for output in filter(None, (o.strip() for o in outputs.split(","))):
            label, target = output.split("=")
            extra_form += f"  {label}: %d"
            extra_values += f", {target} != nullptr ? *{target} : 0"
        body += ["    else", f'        logPrint(traceLevel, "{name} returned: {form}{extra_form}", {value}{extra_values});']
    body.append("    return r;")
    return f'extern "C" {signature(result, name, parameters)}\n{{\n' + "\n".join(body) + "\n}\n"


def main():
    vg_table, egl_table, output = sys.argv[1], sys.argv[2], sys.argv[3]
    wrappers, public, impl = [], [], []
    for family, result, name, parameters in read(vg_table, 4):
        parameters = parse_parameters(parameters)
        public.append(signature(result, name, parameters) + ";")
        wrappers.append(vg_wrapper(family, result, name, parameters))
    for result, name, parameters, outputs in read(egl_table, 4):
        parameters = parse_parameters(parameters)
        impl.append(signature(result, "eglImpl" + name[3:], parameters) + ";")
        wrappers.append(egl_wrapper(result, name, parameters, outputs))
    os.makedirs(os.path.join(output, "include", "egl"), exist_ok=True)
    banner = "// Generated by generate_trace.py: do not edit.\n"
    with open(os.path.join(output, "include", "egl", "VgFunctions.h"), "w") as header:
        header.write(banner + "// The public OpenVG 1.1 and VGU 1.1 functions (egl/Vg.h).\n#pragma once\n\n"
                     "#include \"gfxapi/VgTypes.h\"\n\nextern \"C\" {\n\n" + "\n".join(public) +
                     "\n\n} // extern \"C\"\n")
    with open(os.path.join(output, "EglImpl.h"), "w") as header:
        header.write(banner + "// The layer's EGL functions behind the public trace wrappers.\n#pragma once\n\n"
                     "#include \"gfxapi/EglTypes.h\"\n\n" + "\n".join(impl) + "\n")
    with open(os.path.join(output, "TraceWrappers.inc"), "w") as source:
        source.write(banner + "\n" + "\n".join(wrappers))


if __name__ == "__main__":
    main()
