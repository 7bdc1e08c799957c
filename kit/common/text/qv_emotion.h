// One emotion of the picker (QVBaseEmotion) and the text attachment that
// carries one emotion image inside attributed text (QVEmotionAttachment).
// Main thread only, like the views that show them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "os/graphics/attributed_string.h"
#include "os/graphics/image.h"
#include "os/view/view.h"

class QVBaseEmotion {
public:
    // The fifth text (a remote address) is accepted and not kept.
    QVBaseEmotion(std::string title, std::string name, std::optional<std::string> emotionId,
                  std::optional<std::string> local, const std::string& remote = "");

    const std::string& emotionTitle() const { return m_title; }
    void setEmotionTitle(std::string t) { m_title = std::move(t); }
    const std::string& emotionName() const { return m_name; }
    void setEmotionName(std::string n) { m_name = std::move(n); }
    const std::optional<std::string>& emotionId() const { return m_id; }
    void setEmotionId(std::optional<std::string> i) { m_id = std::move(i); }
    const std::optional<std::string>& emotionLocal() const { return m_local; }
    void setEmotionLocal(std::optional<std::string> l) { m_local = std::move(l); }

    // Frame 0 of the emotion's animated image (cached by the shared converter),
    // drawn at twice its size on a screen above scale 1; the image itself when
    // it has no frames; null when there is none.
    std::shared_ptr<os::Image> firstImage() const;
    // The image drawn into a bitmap of its size times factor (scale 1).
    static std::shared_ptr<os::Image> imageCompressWithSimple(const std::shared_ptr<os::Image>& image,
                                                              float scale);

private:
    std::string m_title;
    std::string m_name;
    std::optional<std::string> m_id;
    std::optional<std::string> m_local;
};

class QVEmotionAttachment : public os::TextAttachment {
public:
    ~QVEmotionAttachment() override;

    // A square one and a half lines high that reaches half a line below the
    // baseline, whatever bounds were set.
    os::Rect attachmentBounds(const os::Rect& lineFragment) const override;
    // Removes the image view from its superview and drops it.
    void reset();

    std::string gifName;
    std::weak_ptr<os::View> containerView;
    std::string imageText;
    std::string imageFile;
    std::string imageKey;
    double fontHeight = 0;
    std::shared_ptr<os::View> imageView;
};
