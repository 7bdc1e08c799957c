// The slide engine as the host sees it: the player interface, the sink the
// host gives it for redraws, the clock and log lines, and the exported C
// functions that make and destroy a player and set its log level. The engine never draws or ticks
// by itself: it asks the sink, and the host calls Draw and CallOnTimer on the
// thread whose OpenGL ES 1.1 context is current. One player per process.
#pragma once

class SwfPlayerBase;

// Callbacks of one player; the player does not own or free the sink.
class SwfPlayerSink {
public:
    virtual void OnBeginDraw(SwfPlayerBase* player) = 0;
    virtual void OnEndDraw(SwfPlayerBase* player) = 0;
    // Start calling CallOnTimer about every 0.066 s until OnKillTimer.
    virtual void OnSetTimer(SwfPlayerBase* player) = 0;
    virtual void OnKillTimer(SwfPlayerBase* player) = 0;
    // Redraw soon (call Draw).
    virtual void NeedDraw(SwfPlayerBase* player) = 0;
    virtual void OnOpenComplete(SwfPlayerBase* player, int id) = 0;
    virtual void OnOutputLog(bool isError, const char* text) = 0;

protected:
    ~SwfPlayerSink() = default;
};

class SwfPlayerBase {
public:
    virtual ~SwfPlayerBase() = default;
    virtual void SetSink(SwfPlayerSink* sink) = 0;
    virtual bool InitRender(void* context) = 0;
    virtual void FreeRender() = 0;
    virtual bool IsFileLoad() = 0;
    // Both opens return whether the page now shows (the open sequence's result).
    virtual bool OpenFile(void* data, int size, void* xmlData, int xmlSize, int id) = 0;
    virtual bool OpenFile(const char* szSwfUrl, const char* szXmlUrl, int id) = 0;
    virtual void CloseFile() = 0;
    virtual bool ReOpenFile() = 0;
    virtual void Draw(void* context) = 0;
    virtual int Draw2Buffer(void* buffer, int x, int y, int width, int height) = 0;
    virtual void SetViewPort(float x, float y, float width, float height) = 0;
    virtual void GetViewPort(float* x, float* y, float* width, float* height) = 0;
    virtual void SetBkColor(int r, int g, int b) = 0;
    virtual int GetFrameCount() = 0;
    virtual void GotoFrame(float frame) = 0;
    virtual bool IsBitmapFontEnable() = 0;
    virtual void EnableBitmapFont(bool enable) = 0;
    virtual void CallOnTimer() = 0;
    virtual void GotoAnimation(int step, bool animated) = 0;
    virtual int NextAnimation() = 0;
    virtual int PrevAnimation() = 0;
    virtual int GetVersion() = 0;
    virtual void SetOrgSize(int width, int height) = 0;
    virtual int GetOrgWidth() = 0;
    virtual int GetOrgHeight() = 0;
    virtual void LockAspectRatio(bool lock) = 0;
    virtual bool IsAspectRatioLocked() = 0;
    virtual void SetLimitTextureCount(int count) = 0;
    virtual int PreReadTextureCount(void* data, int size) = 0;
    virtual int PreReadTextureCount(const char* path) = 0;
    virtual void ClientToPage(double* x, double* y) = 0;
    virtual void PageToClient(double* x, double* y) = 0;
    virtual void DrawLine(unsigned long color, double x0, double y0, double x1, double y1, int width) = 0;
    virtual void DrawRect(unsigned long color, double x0, double y0, double x1, double y1, int width) = 0;
    virtual void DrawSolidRect(unsigned long color, double x0, double y0, double x1, double y1) = 0;
    virtual void DrawPolyline(unsigned long color, double* points, int count, int width) = 0;
    virtual void DrawText(unsigned long color, double x, double y, const char* text, const char* font,
                          int size) = 0;
    virtual void DrawPointer(double x, double y) = 0;
    virtual void DrawPen(double x, double y) = 0;
    virtual void DrawNurbc(unsigned long color, double* points, int count, int width) = 0;
    virtual void DrawDashLine(unsigned long color, double x0, double y0, double x1, double y1, int width) = 0;
    virtual void DrawArrowLine(unsigned long color, double x0, double y0, double x1, double y1,
                               int width) = 0;
    virtual void DrawEllipse(unsigned long color, double x0, double y0, double x1, double y1, int width) = 0;
    virtual void DrawArrow(double x, double y) = 0;
    virtual void DrawPicture(double x, double y, double width, double height, char* path, double sx,
                             double sy) = 0;
    virtual void SetAnniSaveFlg(bool save) = 0;
    virtual bool GetAnniSaveFlg() = 0;
    virtual bool GetAutoTrigger() = 0;
};

extern "C" {
// A new player with its render handler installed; never null.
__attribute__((visibility("default"))) SwfPlayerBase* CreateSwfPlayer();
// Closes the page, frees the handler and deletes the player; null is ignored.
__attribute__((visibility("default"))) void DestorySwfPlayer(SwfPlayerBase* player);
// Which of the engine's log lines go to standard output, as the core's
// levels: 0 and 1 errors only, 2 and 3 every line (the default). The sink's
// OnOutputLog has every line whatever the level. Other values are ignored.
__attribute__((visibility("default"))) void SetSwfPlayerLogLevel(int level);
}
