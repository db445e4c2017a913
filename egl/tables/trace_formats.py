"""The argument formats of the trace wrappers, shared by the generators."""


def parse_parameters(text):
    text = text.strip()
    if not text:
        return []
    parameters = []
    for piece in text.split(","):
        piece = piece.strip()
        split = max(piece.rfind(" "), piece.rfind("*"))
        parameters.append((piece[: split + 1].strip(), piece[split + 1 :].strip()))
    return parameters


def pointer(expression):
    return f"static_cast<uintptr_t>(reinterpret_cast<intptr_t>({expression}))"


HEX_POINTER = '0x%08" PRIxPTR "'

VG_ENUMS = {"VGParamType", "VGMaskOperation", "VGPathDatatype", "VGPaintMode", "VGImageFormat", "VGImageChannel",
            "VGTilingMode", "VGHardwareQueryType", "VGStringID", "VGUArcType", "VGErrorCode"}
VG_HANDLES = {"VGHandle", "VGPath", "VGImage", "VGMaskLayer", "VGFont", "VGPaint"}
GL_FORMATS = {"GLenum": "0x%08x", "GLbitfield": "0x%08x", "GLboolean": "%u", "GLbyte": "%d", "GLshort": "%d",
              "GLint": "%d", "GLsizei": "%d", "GLubyte": "%u", "GLushort": "%u", "GLuint": "%u", "GLfloat": "%f",
              "GLclampf": "%f", "GLfixed": "%d", "GLclampx": "%d", "GLintptr": "%ld", "GLsizeiptr": "%ld",
              "GLeglImageOES": None}


def VG_ARGUMENT(kind, name):
    if "*" in kind:
        return HEX_POINTER, pointer(name)
    if kind in VG_ENUMS:
        return "0x%04x", name
    if kind in VG_HANDLES:
        return "0x%08x", name
    if kind == "VGfloat":
        return "%f", name
    if kind in ("VGint",):
        return "%d", name
    return "%u", name


def EGL_ARGUMENT(kind, name):
    if "*" in kind or kind in ("EGLDisplay", "EGLSurface", "EGLContext", "EGLConfig", "EGLClientBuffer",
                               "EGLNativeWindowType", "EGLNativePixmapType"):
        return HEX_POINTER, pointer(name)
    if kind == "EGLenum":
        return "0x%04x", name
    return "%d", name


def GL_ARGUMENT(kind, name):
    if "*" in kind or GL_FORMATS.get(kind, "x") is None:
        return HEX_POINTER, pointer(name)
    form = GL_FORMATS[kind]
    if kind in ("GLintptr", "GLsizeiptr"):
        return form, f"static_cast<long>({name})"
    return form, name


def argument_lines(function, parameters, formats, separator):
    """The argument lines of a wrapper: one line, or two or three for wide lists."""
    if not parameters:
        return [f'"{function}:"']
    count = len(parameters)
    pieces = 1 if count <= 4 else 2 if count <= 8 else 3
    per_line = -(-count // pieces)
    lines = []
    for start in range(0, count, per_line):
        chunk = parameters[start:start + per_line]
        form, values = "", []
        for index, (kind, name) in enumerate(chunk):
            conversion, value = formats(kind, name)
            lead = " " if index == 0 else separator
            if separator == "  " and index == 0 and formats is GL_ARGUMENT:
                lead = "  "
            form += f"{lead}{name}: {conversion}"
            values.append(value)
        lines.append(f'"{function}:{form}", ' + ", ".join(values))
    return lines
