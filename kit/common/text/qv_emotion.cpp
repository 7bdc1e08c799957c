/*
 * Holds the behaviour of one picker emotion and of the attachment that shows an emotion inside
 * text. firstImage removes the brackets from the title, looks the name up in the image cache of
 * the shared converter, loads the image on a miss, takes frame 0, and on a screen above scale 1
 * redraws that frame at twice its point size into a scale-1 bitmap. The attachment always sizes
 * itself from the height of its line fragment, and it takes its image view out of the view
 * hierarchy when reset or destroyed.
 */
#include "kit/common/text/qv_emotion.h"

#include "kit/common/qv_gif.h"
#include "kit/common/text/qv_chat_content_parse.h"
#include "os/log.h"
#include "os/view/screen.h"

QVBaseEmotion::QVBaseEmotion(std::string title, std::string name, std::optional<std::string> emotionId,
                             std::optional<std::string> local, const std::string&)
    : m_title(std::move(title)), m_name(std::move(name)), m_id(std::move(emotionId)),
      m_local(std::move(local)) {}

std::shared_ptr<os::Image> QVBaseEmotion::imageCompressWithSimple(const std::shared_ptr<os::Image>& image,
                                                                  float scale) {
    if (!image)
        return nullptr;
    // The size is in points; when either side comes out below one point, the result is null.
    os::Size size{image->size().width * scale, image->size().height * scale};
    if (size.width < 1 || size.height < 1)
        return nullptr;
    // At scale 1, one point is one pixel, so a 1.5 x 1 point frame scaled by 2 gives a 3 x 2 pixel
    // bitmap.
    os::ImageContext context(size, false, 1.0);
    image->drawInRect(context.context(), os::Rect(os::Point(), size));
    return context.image();
}

std::shared_ptr<os::Image> QVBaseEmotion::firstImage() const {
    std::string name = m_title;
    // Every bracket is removed, so "【再见】" becomes "再见".
    for (const char* bracket : {"【", "】"}) {
        for (size_t at = name.find(bracket); at != std::string::npos; at = name.find(bracket))
            name.erase(at, std::char_traits<char>::length(bracket));
    }
    auto& cache = QVChatContentParse::sharedInstance()->emotionsData();
    std::shared_ptr<os::Image> image;
    // A hit is served even when the file is gone; a miss that loads nothing leaves no entry
    // behind.
    if (auto it = cache.find(name); it != cache.end()) {
        image = it->second;
    } else {
        image = qv_animatedGIFNamed(name);
        if (image)
            cache[name] = image;
        else
            cache.erase(name);
    }
    // A null image, or a still image without frames, is returned unchanged.
    if (!image || image->images().empty())
        return image;
    std::shared_ptr<os::Image> frame = image->images().front();
    if (os::Screen::main().scale() > 1.0)
        frame = imageCompressWithSimple(frame, 2.0f);
    if (frame)
        os::log("firstImag width:%f height:%f", double(frame->pixelWidth()), double(frame->pixelHeight()));
    return frame;
}

QVEmotionAttachment::~QVEmotionAttachment() {
    if (imageView)
        imageView->removeFromSuperview();
}

os::Rect QVEmotionAttachment::attachmentBounds(const os::Rect& lineFragment) const {
    double h = lineFragment.size.height;
    // A fragment 10 high gives (0, -5, 15, 15), whatever bounds were set.
    return os::Rect(0, -0.5 * h, 1.5 * h, 1.5 * h);
}

void QVEmotionAttachment::reset() {
    if (imageView)
        imageView->removeFromSuperview();
    imageView.reset();
    os::log("[%s] frame width reset", "QVEmotionAttachment");
}
