/* Loaded into a program with LD_PRELOAD: for every change to the environment
 * (setenv, unsetenv, putenv, clearenv) appends one line to the file named by
 * GK_ENV_CHANGES_LOG, with the process id, the call, the variable and the
 * names of all the process's threads at that moment:
 *   <pid> setenv <name> | <thread>,<thread>,...
 * Build: cc -shared -fPIC -o env_changes.so env_changes.c -ldl
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void note(const char* call, const char* name) {
  const char* file = getenv("GK_ENV_CHANGES_LOG");
  if (file == NULL) return;
  char line[4096];
  int n = snprintf(line, sizeof line, "%d %s %.*s | ", (int)getpid(), call, (int)strcspn(name, "="), name);
  const char* separator = "";
  DIR* tasks = opendir("/proc/self/task");
  for (struct dirent* task; tasks != NULL && (task = readdir(tasks)) != NULL;) {
    if (task->d_name[0] == '.') continue;
    char path[300];
    char comm[32] = "";
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", task->d_name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got = read(fd, comm, sizeof comm - 1);
    close(fd);
    if (got <= 0) continue;
    comm[strcspn(comm, "\n")] = '\0';
    if (n < (int)sizeof line - 40) n += snprintf(line + n, sizeof line - n, "%s%s", separator, comm);
    separator = ",";
  }
  if (tasks != NULL) closedir(tasks);
  if (n < (int)sizeof line - 1) line[n++] = '\n';
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, (size_t)n);
  close(fd);
}

int setenv(const char* name, const char* value, int replace) {
  note("setenv", name);
  int (*real)(const char*, const char*, int) = (int (*)(const char*, const char*, int))dlsym(RTLD_NEXT, "setenv");
  return real(name, value, replace);
}

int unsetenv(const char* name) {
  note("unsetenv", name);
  int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unsetenv");
  return real(name);
}

int putenv(char* string) {
  note("putenv", string);
  int (*real)(char*) = (int (*)(char*))dlsym(RTLD_NEXT, "putenv");
  return real(string);
}

int clearenv(void) {
  note("clearenv", "");
  int (*real)(void) = (int (*)(void))dlsym(RTLD_NEXT, "clearenv");
  return real();
}
