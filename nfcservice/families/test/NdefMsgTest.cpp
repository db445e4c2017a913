// NdefMsg records in process: reference counts, a chain that dies from its
// head, copies for a holder that changes a shared record, and a copy of a
// message whose content cannot be read.
#include "families/Ndef.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Both messages are six bytes long but differ in type and payload, so a mix-up shows in the
// content and not in the length.
const Bytes kUri = {0xD1, 0x01, 0x02, 'U', 0x01, 'a'};
const Bytes kText = {0xD1, 0x01, 0x02, 'T', 0x02, 'e'};

class NdefMsgTest : public ::testing::Test {
protected:
    // The record comes back with no references. Each holder, including a next pointer that leads
    // to it, has to take one with NdefMsgRef.
    NdefMsg* record(const Bytes& bytes)
    {
        NdefMsg* msg = NdefMsgNew();
        EXPECT_NE(msg, nullptr);
        EXPECT_EQ(WNDEFBuildMessage(bytes.data(), static_cast<uint32_t>(bytes.size()), &msg->message), W_SUCCESS);
        return msg;
    }
    // Asks for the length first to size the buffer. A closed handle has length 0 and so gives an
    // empty result.
    static Bytes content(WHandle message)
    {
        Bytes bytes(WNDEFGetMessageLength(message));
        uint32_t length = 0;
        WNDEFGetMessageContent(message, bytes.data(), static_cast<uint32_t>(bytes.size()), &length);
        return bytes;
    }

    LogCapture m_quiet{false};
};

// Setting next does not count as a reference by itself, so each link is paired with an NdefMsgRef.
// The chain starts with the head at 2 and the middle and tail at 1 each, held by the record before
// them.
TEST_F(NdefMsgTest, AChainDiesFromItsHeadAndClosesItsMessages)
{
    NdefMsg* head = record(kUri);
    NdefMsg* middle = record(kText);
    NdefMsg* tail = record(kUri);
    head->next = middle;
    NdefMsgRef(middle);
    middle->next = tail;
    NdefMsgRef(tail);
    // The handles are copied now because the records that hold them are gone by the time they are
    // checked.
    WHandle messages[] = {head->message, middle->message, tail->message};
    NdefMsgRef(head);
    NdefMsgRef(head);
    EXPECT_TRUE(NdefMsgValid(head));
    EXPECT_EQ(NdefMsgReferences(head), 2u);

    // NdefMsgDeref returns the first record still alive from the given one on: the head itself
    // while it has a holder, later the middle, and null once the whole chain has died.
    EXPECT_EQ(NdefMsgDeref(head), head) << "one holder is left";
    EXPECT_EQ(NdefMsgReferences(middle), 1u);
    // The middle record, held by a holder of its own, outlives the head.
    NdefMsgRef(middle);
    // The head's death gives up its link, taking the middle from 2 references to 1. The walk stops
    // there and the tail is not touched.
    EXPECT_EQ(NdefMsgDeref(head), middle);
    EXPECT_EQ(WNDEFGetMessageLength(messages[0]), 0u) << "the head's message is closed";
    EXPECT_EQ(WNDEFGetMessageLength(messages[1]), kText.size());
    EXPECT_EQ(NdefMsgDeref(middle), nullptr);
    for (WHandle message : messages)
        EXPECT_EQ(WBasicCloseHandle(message), W_ERROR_BAD_HANDLE);
}

// Cloning moves one of the caller's two references from the source to the copy: the source goes
// from 2 to 1 and the clone starts at 1. The following record goes from 1 to 2, as both now lead
// to it.
TEST_F(NdefMsgTest, ACloneTakesTheCallersReferenceAndSharesTheNext)
{
    NdefMsg* shared = record(kUri);
    NdefMsg* next = record(kText);
    shared->next = next;
    NdefMsgRef(next);
    NdefMsgRef(shared);
    NdefMsgRef(shared);

    NdefMsg* clone = NdefMsgClone(shared);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->message, shared->message);
    EXPECT_EQ(content(clone->message), kUri);
    EXPECT_EQ(clone->next, next);
    EXPECT_EQ(NdefMsgReferences(clone), 1u);
    EXPECT_EQ(NdefMsgReferences(shared), 1u);
    EXPECT_EQ(NdefMsgReferences(next), 2u);

    EXPECT_EQ(NdefMsgDeref(shared), next) << "the clone still holds it";
    EXPECT_EQ(NdefMsgReferences(next), 1u);
    // The clone was the last to lead to the next record, so both die and nothing is left to
    // return.
    EXPECT_EQ(NdefMsgDeref(clone), nullptr);
}

TEST_F(NdefMsgTest, AMessageWhoseContentCannotBeReadHasNoCopy)
{
    WHandle message = W_NULL_HANDLE;
    ASSERT_EQ(WNDEFBuildMessage(kUri.data(), static_cast<uint32_t>(kUri.size()), &message), W_SUCCESS);
    WHandle copy = NdefDuplicateMessage(message);
    ASSERT_NE(copy, W_NULL_HANDLE);
    EXPECT_EQ(content(copy), kUri);
    WBasicCloseHandle(copy);
    WBasicCloseHandle(message);
    EXPECT_EQ(NdefDuplicateMessage(message), W_NULL_HANDLE);

    NdefMsg* gone = NdefMsgNew();
    ASSERT_NE(gone, nullptr);
    // A handle that is already closed serves as a message whose content cannot be read.
    gone->message = message;
    NdefMsgRef(gone);
    NdefMsgRef(gone);
    EXPECT_EQ(NdefMsgClone(gone), nullptr);
    EXPECT_EQ(NdefMsgReferences(gone), 2u) << "a failed clone leaves the source as it was";
    // The stale handle is taken out before the last reference goes, because a dying record closes
    // its message.
    gone->message = W_NULL_HANDLE;
    NdefMsgDeref(gone);
    EXPECT_EQ(NdefMsgDeref(gone), nullptr);
}

// NdefMsgListBuild takes over the given message and keeps a copy of its content under another
// handle. As nobody holds the list yet, it is released with NdefDropList and not with
// NdefMsgDeref.
TEST_F(NdefMsgTest, AListOfABuiltMessageIsOneRecordWithoutAReference)
{
    WHandle message = W_NULL_HANDLE;
    ASSERT_EQ(WNDEFBuildMessage(kText.data(), static_cast<uint32_t>(kText.size()), &message), W_SUCCESS);
    NdefMsg* list = NdefMsgListBuild(message);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(NdefMsgReferences(list), 0u);
    EXPECT_EQ(content(list->message), kText);
    EXPECT_EQ(WBasicCloseHandle(message), W_ERROR_BAD_HANDLE) << "the given message is closed";
    NdefDropList(list);
}

} // namespace
