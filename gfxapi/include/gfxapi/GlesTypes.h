// OpenGL ES 1.x and 2.0 types, with the standard names and widths, and the
// few constants the graphics code names.
#pragma once

#include <cstddef>
#include <cstdint>

using GLenum = uint32_t;
using GLboolean = uint8_t;
using GLbitfield = uint32_t;
using GLbyte = int8_t;
using GLshort = int16_t;
using GLint = int32_t;
using GLsizei = int32_t;
using GLubyte = uint8_t;
using GLushort = uint16_t;
using GLuint = uint32_t;
using GLfloat = float;
using GLclampf = float;
using GLfixed = int32_t;
using GLclampx = int32_t;
using GLvoid = void;
using GLchar = char;
using GLintptr = intptr_t;
using GLsizeiptr = ptrdiff_t;
using GLeglImageOES = void*;

// Zero, unlike EGL_SUCCESS, so the two layers' error words need separate tests.
inline constexpr GLenum GL_NO_ERROR = 0;
inline constexpr GLenum GL_INVALID_ENUM = 0x0500;
inline constexpr GLenum GL_INVALID_VALUE = 0x0501;
inline constexpr GLenum GL_INVALID_OPERATION = 0x0502;
// Not adjacent to the code above: 0x0503 and 0x0504 are the OpenGL ES 1.x stack errors.
inline constexpr GLenum GL_OUT_OF_MEMORY = 0x0505;

// A bit for the clear mask, whereas GL_SCISSOR_TEST is a capability name; both types are uint32_t,
// so a mix-up compiles.
inline constexpr GLbitfield GL_COLOR_BUFFER_BIT = 0x4000;
inline constexpr GLenum GL_SCISSOR_TEST = 0x0C11;
inline constexpr GLenum GL_RGBA = 0x1908;
inline constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
