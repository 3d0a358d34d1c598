// The shared library's own translation unit; its exported functions live in the parts.
