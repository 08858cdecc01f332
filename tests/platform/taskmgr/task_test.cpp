// Task manager stand-in: tasks of an owner as one document each, their properties by kind, the
// names refused, unreadable documents, and changes of several processes at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/taskmgr.h>

#include "node_root.h"
#include "process_support.h"

namespace {

// An owner is a folder under "tasks" and a task is a JSON file in it, so kFile must change along
// with kOwner and kName. The tests act through a manager or a Task and then look at the file
// itself, because the file is what separate Task objects and processes share.
const char kOwner[] = "@administrators";
const char kName[] = "task_test";
const char kFile[] = "/.platform/tasks/@administrators/task_test.json";

class TaskMgrTest : public quelha_test::NodeRootTest {
  protected:
    // The file is parsed anew at each call and without the task classes, so a check sees what was
    // written and not what an object remembers.
    Json::Value Document() {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(node().ReadFile(kFile), value));
        return value;
    }
};

// Looking for a task does not create it, and creating it writes the document at once, with an
// empty "properties" object. The later createTask must find this document and keep it, or
// "scanning" would be lost.
TEST_F(TaskMgrTest, ATaskIsCreatedOnceAndThenFound) {
    XQM::TaskMgr manager(kOwner);
    EXPECT_EQ(nullptr, manager.getTask(kName));
    XQM::TaskPtr task = manager.createTask(kName);
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(kOwner, task->owner());
    EXPECT_EQ(kName, task->name());
    Json::Value expected;
    expected["owner"] = kOwner;
    expected["name"] = kName;
    expected["properties"] = Json::Value(Json::objectValue);
    EXPECT_EQ(expected, Document());

    ASSERT_TRUE(task->setProperty("status", "scanning"));
    // Creating it again keeps what it holds.
    ASSERT_NE(nullptr, manager.createTask(kName));
    XQM::TaskPtr found = manager.getTask(kName);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("scanning", found->getStringProperty("status", ""));
}

// A property is handed out only when its stored kind fits the getter; otherwise the caller's
// default comes back. Nothing is converted, so the text "17" is no number and the number 4242 no
// text.
TEST_F(TaskMgrTest, PropertiesAreReadByKindOrAsTheDefault) {
    XQM::TaskPtr task = XQM::TaskMgr(kOwner).createTask(kName);
    ASSERT_NE(nullptr, task);
    EXPECT_EQ("none", task->getStringProperty("status", "none"));
    EXPECT_EQ(-5, task->getIntProperty("pid", -5));

    ASSERT_TRUE(task->setProperty("text", "finished"));
    ASSERT_TRUE(task->setProperty("int", 4242));
    // 1 shifted by 40 is 1099511627776, an integer too large for a 32-bit int. It must give the
    // default, not a cut value.
    ASSERT_TRUE(task->setProperty("big", Json::Value(Json::Int64(1) << 40)));
    // 3.0 has no fraction but is stored as a real, and the integer getter refuses it for that.
    ASSERT_TRUE(task->setProperty("real", 3.0));
    ASSERT_TRUE(task->setProperty("flag", true));
    ASSERT_TRUE(task->setProperty("digits", "17"));
    EXPECT_EQ("finished", task->getStringProperty("text", "d"));
    EXPECT_EQ(4242, task->getIntProperty("int", -1));
    for (const char* other : {"big", "real", "flag", "digits", "text", "missing"}) {
        EXPECT_EQ(-1, task->getIntProperty(other, -1)) << other;
    }
    for (const char* other : {"int", "big", "real", "flag", "missing"}) {
        EXPECT_EQ("d", task->getStringProperty(other, "d")) << other;
    }
    // A null value removes the property.
    ASSERT_TRUE(task->setProperty("text", Json::Value()));
    // The file is checked as well, because a null left under the key would also make the getter
    // return its default.
    EXPECT_FALSE(Document()["properties"].isMember("text"));
    EXPECT_EQ("d", task->getStringProperty("text", "d"));
    EXPECT_FALSE(task->setProperty("", 1));
}

TEST_F(TaskMgrTest, NamesOutsideTheAlphabetAreRefused) {
    // Every text is tried once as the task and once as the owner, since both become parts of the
    // path.
    for (const char* name : {"", ".hidden", "../escape", "a/b", "with blank", "line\nend"}) {
        EXPECT_EQ(nullptr, XQM::TaskMgr(kOwner).createTask(name)) << name;
        EXPECT_EQ(nullptr, XQM::TaskMgr(name).createTask(kName)) << name;
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    EXPECT_EQ(nullptr, XQM::TaskMgr(kOwner).createTask(std::string(65, 'a')));
    EXPECT_NE(nullptr, XQM::TaskMgr(kOwner).createTask(std::string(64, 'a')));
    // The only entry is the folder of kOwner, so none of the refused owners got a folder.
    EXPECT_TRUE(node().Entries("/.platform/tasks").size() == 1);
}

TEST_F(TaskMgrTest, AnUnreadableDocumentIsNoTaskUntilItIsCreatedAgain) {
    // Beside text that is no JSON, these are a document of the wrong kind, "properties" that is no
    // object, "properties" missing, and a key given twice.
    const char* const documents[] = {
        "not json",
        "[]",
        R"({"properties": []})",
        R"({"owner": "x"})",
        R"({"properties": {}, "properties": {}})",
    };
    for (const char* document : documents) {
        node().WriteFile(kFile, document);
        XQM::TaskMgr manager(kOwner);
        EXPECT_EQ(nullptr, manager.getTask(kName)) << document;
        // A Task can be built directly from its names without a look at the document. The trouble
        // shows only when it is used: changes fail and reads give the default.
        XQM::Task stale(kOwner, kName);
        EXPECT_FALSE(stale.setProperty("status", "finished")) << document;
        EXPECT_EQ("d", stale.getStringProperty("status", "d"));
        // The failed change left the text alone. Only createTask replaces it, with empty
        // properties.
        EXPECT_EQ(document, node().ReadFile(kFile));
        XQM::TaskPtr task = manager.createTask(kName);
        ASSERT_NE(nullptr, task) << document;
        EXPECT_TRUE(Document()["properties"].empty()) << document;
    }
}

TEST_F(TaskMgrTest, AChangeKeepsEveryOtherPropertyByteForByte) {
    // Texts that are no UTF-8 included: a rewrite must not turn them into other texts.
    node().WriteFile(kFile,
                     "{\"properties\": {\"k\xf3\": \"v\xf3\\u0001\", \"n\": [1, {\"a\": null}]}}");
    XQM::Task task(kOwner, kName);
    // Setting one property rewrites the whole document, so the others pass through parser and
    // writer. The lone byte F3 is not valid UTF-8 and must come out as that same byte.
    ASSERT_TRUE(task.setProperty("status", "scanning"));
    const std::string written = node().ReadFile(kFile);
    EXPECT_NE(std::string::npos, written.find("\"k\xf3\":\"v\xf3\\u0001\"")) << written;
    EXPECT_EQ("v\xf3\x01", task.getStringProperty("k\xf3", ""));
    EXPECT_EQ("scanning", task.getStringProperty("status", ""));
    Json::Value n(Json::arrayValue);
    n.append(1);
    n.append(Json::Value(Json::objectValue));
    // A null nested inside a value is kept. Only a null given to setProperty as the value itself
    // removes something.
    n[1]["a"] = Json::Value();
    EXPECT_EQ(n, Document()["properties"]["n"]);
}

// The object outlives its file, but a change needs a document to start from. It fails and does not
// bring the task back.
TEST_F(TaskMgrTest, ARemovedTaskTakesNoChange) {
    XQM::TaskPtr task = XQM::TaskMgr(kOwner).createTask(kName);
    ASSERT_NE(nullptr, task);
    node().Remove(kFile);
    EXPECT_FALSE(task->setProperty("status", "scanning"));
    EXPECT_FALSE(node().Exists(kFile));
}

// A change reads the document and writes it back whole. If two processes overlapped between those
// steps, the later write would drop the other's property, so the steps must exclude each other
// across processes.
TEST_F(TaskMgrTest, ChangesOfProcessesAtOnceAreAllKept) {
    ASSERT_NE(nullptr, XQM::TaskMgr(kOwner).createTask(kName));
    const int count = 8;
    const std::vector<int> statuses = quelha_test::RunConcurrently(count, [](int i) {
        // Each runner opens the task itself and writes a property of its own, so a missing value
        // can only come from someone else's write.
        XQM::Task task(kOwner, kName);
        for (int round = 0; round < 10; ++round) {
            if (!task.setProperty("p" + std::to_string(i), round)) {
                return 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(std::vector<int>(count, 0), statuses);
    XQM::Task task(kOwner, kName);
    for (int i = 0; i < count; ++i) {
        // The rounds run from 0 to 9, so 9 is the last value written. A lower one would mean that
        // an older document overwrote a newer one.
        EXPECT_EQ(9, task.getIntProperty("p" + std::to_string(i), -1)) << i;
    }
}

}  // namespace
