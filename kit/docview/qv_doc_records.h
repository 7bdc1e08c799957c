// The page and document records the live and recorded-session layers fill
// and the page view reads, and the small input and undo records of the
// annotation overlay. Plain records without locks, used on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/docview/qv_anno.h"
#include "os/graphics/geometry.h"
#include "os/graphics/image.h"

struct QVDocPage {
    uint32_t pageID = 0;
    std::string filePath; // the page file (SWF, JPEG or BMP)
    // Page size in page units. 32-bit: a 16-bit size wraps negative for pages
    // above 32767 units, which are then never drawn.
    int32_t pageWidth = 0;
    int32_t pageHeight = 0;
    // The annotations on the page in drawing order (first lies lowest).
    std::vector<std::shared_ptr<QVAnnoBase>> annosArray;
    std::string aniCfg; // the slide-animation XML beside the page (may be empty)
    uint32_t docID = 0;
};

struct QVDocument {
    uint32_t docID = 0;
    std::map<uint32_t, std::shared_ptr<QVDocPage>> pages; // by page id
    int32_t currentPageIndex = 0;
    bool savedOnServer = false;
    std::string docName;
    int64_t ownerID = 0;
    int32_t docType = 0;
    bool isPublish = false;
};

// One undo or redo step of the annotation overlay.
struct QVAnnoStep {
    std::shared_ptr<QVAnnoBase> anno;
    bool isDelete = false; // true when the step removed the annotation
};

// What the application hands the page view to place a text.
struct QVAnnoInputText {
    os::Color textColor;
    uint8_t fontSize = 0;
    std::string text;
};

// What the application hands the page view to place a picture.
struct QVAnnoInputPicture {
    std::string url;
    std::shared_ptr<os::Image> data;
};
