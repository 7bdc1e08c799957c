// Effects into steps, rows and groups on one frame axis; moves to a step or
// a group, animated or at once; the clock the host runs for the player.
#include "kit/slides/player/swf_player_impl.h"

namespace {

// Every effect of a group in step order: head, its items, each row and its items.
template <typename F> void ForEachInGroup(SwfPlayerClip* head, F&& f) {
    // Calls f in the same order CalcGroupClipMap numbers steps, so reordering this walk renumbers
    // every step.
    f(head);
    for (SwfPlayerClip* item : head->m_vecItem) {
        f(item);
    }
    for (SwfPlayerClip* row : head->m_vecRow) {
        f(row);
        for (SwfPlayerClip* item : row->m_vecItem) {
            f(item);
        }
    }
}

// A row lasts as long as its longest clip, since all of its clips start together: a row clip of 16
// steps with items of 24 and 8 gives 24.
int RowLength(const SwfPlayerClip* row) {
    int length = row->m_nStepSum;
    for (const SwfPlayerClip* item : row->m_vecItem) {
        if (item->m_nStepSum > length) {
            length = item->m_nStepSum;
        }
    }
    return length;
}

// Each clip of the row starts at t and ends after its own m_nStepSum, so shorter items finish
// before the row's full length has passed.
void PlaceRow(SwfPlayerClip* row, int t) {
    row->m_nFrom = t;
    row->m_nTo = t + row->m_nStepSum;
    for (SwfPlayerClip* item : row->m_vecItem) {
        item->m_nFrom = t;
        item->m_nTo = t + item->m_nStepSum;
    }
}

} // namespace

// The first clip always opens a group. Each later clip joins the current row (WithPrevious), opens
// a new row in the current group (AfterPrevious), or otherwise opens a new group. If the first
// clip has either of those two triggers, m_bAutoPlay is set, so TestAutoTrigger starts group 1
// when the transition ends.
void SwfPlayerImpl::CalcClipStep() {
    SwfPlayerClip* head = nullptr;
    SwfPlayerClip* row = nullptr;
    for (SwfPlayerClip* clip : m_vecClip) {
        const std::string& trigger = clip->m_strTrigger;
        if (!head) {
            head = row = clip;
            m_vecGroupHead.push_back(clip);
            if (trigger == "WithPrevious" || trigger == "AfterPrevious") {
                m_bAutoPlay = true;
            }
        } else if (trigger == "WithPrevious") {
            row->m_vecItem.push_back(clip);
        } else if (trigger == "AfterPrevious") {
            head->m_vecRow.push_back(clip);
            row = clip;
        } else {
            m_vecGroupHead.push_back(clip);
            head = row = clip;
        }
    }
    // Groups and their rows are laid end to end on one axis from frame 0. For example, a head row
    // of 16, an AfterPrevious row of 16 and a next group of 16 take frames 0..16, 16..32 and
    // 32..48.
    int t = 0;
    for (SwfPlayerClip* g : m_vecGroupHead) {
        // CalcClipSpeed runs on every clip of the group before RowLength reads their m_nStepSum.
        ForEachInGroup(g, [this](SwfPlayerClip* c) { CalcClipSpeed(c); });
        g->m_nRowSum = RowLength(g);
        g->m_nGroupSum = g->m_nRowSum;
        for (SwfPlayerClip* r : g->m_vecRow) {
            r->m_nRowSum = RowLength(r);
            g->m_nGroupSum += r->m_nRowSum;
        }
        PlaceRow(g, t);
        t += g->m_nRowSum;
        for (SwfPlayerClip* r : g->m_vecRow) {
            PlaceRow(r, t);
            t += r->m_nRowSum;
        }
    }
}

// Steps count from 1 in ForEachInGroup order and groups count from 1, with entry 0 standing for
// the page before any effect. The group-to-step map ends up holding each group's last step,
// because later clips overwrite it: groups of two clips and one clip give {1:2, 2:3}.
void SwfPlayerImpl::CalcGroupClipMap() {
    m_mapGroupByClip.clear();
    m_mapClipByGroup.clear();
    m_mapGroupByClip[0] = 0;
    m_mapClipByGroup[0] = 0;
    int step = 0;
    int group = 0;
    for (SwfPlayerClip* head : m_vecGroupHead) {
        ++group;
        ForEachInGroup(head, [&](SwfPlayerClip*) {
            ++step;
            m_mapGroupByClip[step] = group;
            m_mapClipByGroup[group] = step;
        });
    }
    if (group > 0) {
        for (int s = 0; s <= step; ++s) {
            log_str(this, false, "(%d)zarvo \t m_mapGroupByClip[%d] = (%d)", m_nId, s, m_mapGroupByClip[s]);
        }
        for (int g = 0; g <= group; ++g) {
            log_str(this, false, "(%d)zarvo \t m_mapClipByGroup[%d] = (%d)", m_nId, g, m_mapClipByGroup[g]);
        }
    }
}

// Group 0, the transition, is counted too.
int SwfPlayerImpl::GetGroupCount() {
    return static_cast<int>(m_vecGroupHead.size()) + 1;
}

int SwfPlayerImpl::GetFrameCount() {
    return static_cast<int>(m_vecClip.size()) + 1;
}

// Group g is headed by m_vecGroupHead[g - 1], and group 0 is the transition.
void SwfPlayerImpl::GotoGroup(int group, bool animated) {
    // Without a movie (every failed open) there is nothing to move or show.
    if (!m_bFileLoad || !m_pMovieRoot) {
        log_str(this, true, "(%d)zarvo GotoGroup SWF Not Ready", m_nId);
        return;
    }
    const int heads = static_cast<int>(m_vecGroupHead.size());
    const char* mode = animated ? "Animated" : "Direct";
    // A group below 0 rests on frame 0 without starting the clock. A group past the last one jumps
    // to the movie's end, m_nStepMovie.
    if (group < 0 || group >= heads + 1) {
        CallKillTimer();
        if (group < 0) {
            m_nStepBegin = m_nStepCur = 0;
            m_nStepEnd = heads > 0 ? GetStepEndByGroup(0) : m_nStepMovie;
        } else {
            m_nStepBegin = m_nStepEnd = m_nStepCur = m_nStepMovie;
        }
        ProcessChangeForDraw();
        log_str(this, false, "(%d)zarvo GotoGroup (%d, %s) [Out_Of_Range] %s", m_nId, group, mode,
                PosAndVisibleStr().c_str());
        return;
    }
    // A direct move lands on the end frame of group g. With groups ending at 32 and 48, group 1
    // gives frame 32, and group 0 gives frame 0.
    if (!animated) {
        CallKillTimer();
        m_nStepBegin = m_nStepEnd = m_nStepCur = group == 0 ? 0 : GetStepEndByGroup(group - 1);
        ProcessChangeForDraw();
        log_str(this, false, "(%d)zarvo GotoGroup (%d, Direct) %s", m_nId, group, PosAndVisibleStr().c_str());
        return;
    }
    // An animated move plays group 0's transition from -m_nStepEnter to 0, or any other group from
    // its head's m_nFrom through its whole m_nGroupSum, rows included. The first frame is drawn
    // before the timer starts.
    if (group == 0) {
        m_nStepBegin = m_nStepCur = -m_nStepEnter;
        m_nStepEnd = 0;
    } else {
        const SwfPlayerClip* head = m_vecGroupHead[static_cast<size_t>(group - 1)];
        m_nStepBegin = m_nStepCur = head->m_nFrom;
        m_nStepEnd = head->m_nFrom + head->m_nGroupSum;
    }
    ProcessChangeForDraw();
    log_str(this, false, "(%d)zarvo GotoGroup (%d, Animated) %s", m_nId, group, PosAndVisibleStr().c_str());
    CallSetTimer();
}

// Any step inside a group leads to that whole group, played from its start or shown at its end.
void SwfPlayerImpl::GotoAnimation(int step, bool animated) {
    const int group = m_mapGroupByClip[step];
    if (group >= GetGroupCount()) {
        return;
    }
    (void)m_mapClipByGroup[group];
    log_str(this, false, "(%d)zarvo GotoAnimation ->(%d)", m_nId, step);
    GotoGroup(group, animated);
}

// Callers pass m_nStepCur - 1 so that a group's end frame still finds that group: at frame 32 with
// group 1 on 0..32, frame 31 gives group 1, not group 2.
int SwfPlayerImpl::GetGroupByStep(int frame) {
    const int heads = static_cast<int>(m_vecGroupHead.size());
    if (frame < 0) {
        return 0;
    }
    if (frame > m_nStepMovie) {
        return heads;
    }
    for (int g = 1; g <= heads; ++g) {
        const SwfPlayerClip* head = m_vecGroupHead[static_cast<size_t>(g - 1)];
        if (head->m_nFrom <= frame && frame < head->m_nFrom + head->m_nGroupSum) {
            return g;
        }
    }
    return heads;
}

// Takes a zero-based head index, so index i is group i + 1.
int SwfPlayerImpl::GetStepBeginByGroup(int head) {
    if (head < 0) {
        return -m_nStepEnter;
    }
    if (head < static_cast<int>(m_vecGroupHead.size())) {
        return m_vecGroupHead[static_cast<size_t>(head)]->m_nFrom;
    }
    return m_nStepMovie;
}

int SwfPlayerImpl::GetStepEndByGroup(int head) {
    if (head < 0) {
        return 0;
    }
    if (head >= static_cast<int>(m_vecGroupHead.size())) {
        return m_nStepMovie;
    }
    const SwfPlayerClip* h = m_vecGroupHead[static_cast<size_t>(head)];
    return h->m_nFrom + h->m_nGroupSum;
}

// From frame 0, frame -1 falls in group 0, so the first call plays group 1. The return is the new
// group's last step, or -1 once every group has played.
int SwfPlayerImpl::NextAnimation() {
    // Effects kept by a failed open have no page to play on.
    if (!m_pMovieRoot) {
        log_str(this, true, "(%d)zarvo GotoGroup SWF Not Ready", m_nId);
        return -1;
    }
    const int next = GetGroupByStep(m_nStepCur - 1) + 1;
    if (next >= GetGroupCount()) {
        return -1;
    }
    const int step = m_mapClipByGroup[next];
    log_str(this, false, "(%d)zarvo NextAnimation ->(%d)", m_nId, step);
    GotoGroup(next, true);
    return step;
}

// Goes back at once to how the page looked before the last played group: from frame 48, group 2
// gives frame 32 and returns step 2.
int SwfPlayerImpl::PrevAnimation() {
    if (!m_pMovieRoot) {
        log_str(this, true, "(%d)zarvo GotoGroup SWF Not Ready", m_nId);
        return -1;
    }
    const int group = GetGroupByStep(m_nStepCur - 1);
    if (group <= 0) {
        return -1;
    }
    const int step = m_mapClipByGroup[group - 1];
    log_str(this, false, "(%d)zarvo PrevAnimation ->(%d)", m_nId, step);
    GotoGroup(group - 1, false);
    return step;
}

// Out-of-range numbers are left to GotoGroup, which sends them to frame 0 or to the movie's end.
int SwfPlayerImpl::NextGroup() {
    const int group = GetGroupByStep(m_nStepCur - 1);
    log_str(this, false, "(%d)zarvo NextGroup (%d)->(%d)", m_nId, group, group + 1);
    GotoGroup(group + 1, true);
    return group + 1;
}

int SwfPlayerImpl::PrevGroup() {
    const int group = GetGroupByStep(m_nStepCur - 1);
    log_str(this, false, "(%d)zarvo PrevGroup (%d)->(%d)", m_nId, group, group - 1);
    GotoGroup(group - 1, false);
    return group - 1;
}

// The flag keeps the sink from hearing two sets or two kills in a row; without a sink, only the
// flag changes.
void SwfPlayerImpl::CallSetTimer() {
    if (!m_bTimerRunning) {
        m_bTimerRunning = true;
        if (m_pSink) {
            m_pSink->OnSetTimer(this);
        }
    }
}

void SwfPlayerImpl::CallKillTimer() {
    if (m_bTimerRunning) {
        m_bTimerRunning = false;
        if (m_pSink) {
            m_pSink->OnKillTimer(this);
        }
    }
}

// The frame is clamped into [m_nStepBegin, m_nStepEnd] before stepping. The timer is stopped
// before TestAutoTrigger, so a GotoGroup started from there finds the flag clear and can set it
// again. A tick with nothing left to play still stops the timer, redraws and tests autoplay.
void SwfPlayerImpl::CallOnTimer() {
    if (!m_bTimerRunning) {
        return;
    }
    if (m_nStepCur < m_nStepBegin) {
        m_nStepCur = m_nStepBegin;
    }
    if (m_nStepCur > m_nStepEnd) {
        m_nStepCur = m_nStepEnd;
    }
    if (m_nStepCur < m_nStepEnd) {
        ++m_nStepCur;
        ProcessChangeForDraw();
        log_str(this, false, "(%d)zarvo OnTimer %s", m_nId, PosAndVisibleStr().c_str());
        if (m_nStepCur == m_nStepEnd) {
            CallKillTimer();
            TestAutoTrigger();
        }
        return;
    }
    CallKillTimer();
    ProcessChangeForDraw();
    log_str(this, false, "(%d)zarvo OnTimer %s", m_nId, PosAndVisibleStr().c_str());
    TestAutoTrigger();
}

// Only frame 0, the end of the transition, starts group 1 by itself.
void SwfPlayerImpl::TestAutoTrigger() {
    if (m_bAutoPlay && m_nStepCur == 0 && !m_vecGroupHead.empty()) {
        GotoGroup(1, true);
    }
}
