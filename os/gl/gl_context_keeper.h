// Remembers the EGL context and the draw and read surfaces current on the
// calling thread, and makes them current again when it goes out of scope
// (the "remember the current context, restore it afterwards" rule of every
// GL user that shares a thread with others, such as the video view, the
// document view and the slide engine on the main thread). With nothing
// current at construction, nothing is current afterwards. One thread: the
// keeper must be destroyed on the thread that made it.
#pragma once

namespace os {

class GLContextKeeper {
public:
    GLContextKeeper();
    ~GLContextKeeper();
    GLContextKeeper(const GLContextKeeper&) = delete;
    GLContextKeeper& operator=(const GLContextKeeper&) = delete;

private:
    void* m_display;
    void* m_context;
    void* m_draw;
    void* m_read;
};

} // namespace os
