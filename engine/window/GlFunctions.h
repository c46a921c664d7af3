#pragma once

// OpenGL 3.3 core, as the window's context gives it; the functions come from the system's libGL.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
