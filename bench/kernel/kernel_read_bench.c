// SPDX-License-Identifier: MIT
/*
 * One 6-byte read from the simulated EEPROM and one 6-byte write to its
 * expander, timed two ways in the same VM run: through the kernel driver's
 * bus (/dev/i2c-N, one I2C_RDWR message) and through the library on the
 * adapter's hidraw node with hid-generic bound (I2C_USB_Read, I2C_USB_Write).
 * Each is one report exchange. The driver is loaded and unloaded in turn
 * (hid-generic steps aside for it and takes the device back), a block of
 * COUNT reads and COUNT writes each time; each ratio is the median of the ratios within one turn of both, so
 * that a change of the machine's speed between turns does not enter it.
 * Prints two table rows (read, write) named LABEL: the median time of one
 * exchange each way and the ratio kernel / library.
 *
 * Usage: kernel_read_bench HIDRAW_NODE COUNT LABEL HID_MOZAVIN_KO
 */
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <libgen.h>
#include <limits.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "MOZAVIN_I2C_USB.h"

#define EEPROM_7BIT 0x50
#define EXPANDER_7BIT 0x27
#define PIECE 6
#define TURNS 10
#define MAX_COUNT 10000

static char hid_device[NAME_MAX + 1];	/* 0003:0451:3411.0001 */
static const char *module_path;

static double now_us(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static void fail(const char *what)
{
	fprintf(stderr, "kernel_read_bench: %s: %s\n", what, strerror(errno));
	exit(1);
}

static int compare(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return (x > y) - (x < y);
}

static double median(double *values, int count)
{
	qsort(values, count, sizeof(*values), compare);
	return count % 2 ? values[count / 2] :
			   (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* The first path matching pattern whose device file exists, polled 5 s. */
static int wait_for(const char *pattern, char *found, size_t size)
{
	int tries;

	for (tries = 0; tries < 500; tries++) {
		glob_t matches;
		char dev[PATH_MAX];

		if (glob(pattern, 0, NULL, &matches) == 0) {
			snprintf(found, size, "%s", matches.gl_pathv[0]);
			globfree(&matches);
			snprintf(dev, sizeof(dev), "/dev/%s", basename(found));
			if (access(dev, F_OK) == 0)
				return 0;
		}
		usleep(10000);
	}
	return -1;
}

/*
 * Loads or unloads the driver, then waits for the node the device gets
 * (i2c-N from the driver, hidrawN from hid-generic).
 */
static void switch_driver(int load, const char *node_pattern, char *node, size_t size)
{
	char command[PATH_MAX + 16], pattern[PATH_MAX];
	int loaded = access("/sys/module/hid_mozavin", F_OK) == 0;

	if (load && !loaded)
		snprintf(command, sizeof(command), "insmod %s", module_path);
	else if (!load && loaded)
		snprintf(command, sizeof(command), "rmmod hid_mozavin");
	else
		command[0] = '\0';
	if (command[0] && system(command) != 0) {
		errno = EIO;
		fail(command);
	}
	snprintf(pattern, sizeof(pattern), "/sys/bus/hid/devices/%s/%s", hid_device, node_pattern);
	if (wait_for(pattern, node, size) != 0) {
		errno = ENODEV;
		fail(pattern);
	}
	if (!load) {
		/* hid-generic's node, not the one the driver leaves for a moment. */
		char driver[PATH_MAX], target[PATH_MAX];
		ssize_t length;
		int tries;

		snprintf(driver, sizeof(driver), "/sys/bus/hid/devices/%s/driver", hid_device);
		for (tries = 0; tries < 500; tries++) {
			length = readlink(driver, target, sizeof(target) - 1);
			if (length > 0) {
				target[length] = '\0';
				if (strcmp(basename(target), "hid-generic") == 0)
					break;
			}
			usleep(10000);
		}
		if (wait_for(pattern, node, size) != 0) {
			errno = ENODEV;
			fail(pattern);
		}
	}
}

static void kernel_block(int count, double *read_us, double *write_us)
{
	char bus[PATH_MAX], path[PATH_MAX];
	unsigned char data[PIECE] = { 1, 2, 3, 4, 5, 6 };
	struct i2c_msg reading = { EEPROM_7BIT, I2C_M_RD, PIECE, data };
	struct i2c_msg writing = { EXPANDER_7BIT, 0, PIECE, data };
	struct i2c_rdwr_ioctl_data read_transfer = { &reading, 1 };
	struct i2c_rdwr_ioctl_data write_transfer = { &writing, 1 };
	double start;
	int fd, i;

	switch_driver(1, "i2c-*", bus, sizeof(bus));
	snprintf(path, sizeof(path), "/dev/%s", basename(bus));
	fd = open(path, O_RDWR);
	if (fd < 0)
		fail(path);
	for (i = 0; i < count; i++) {
		start = now_us();
		if (ioctl(fd, I2C_RDWR, &read_transfer) != 1)
			fail("I2C_RDWR read");
		read_us[i] = now_us() - start;
		start = now_us();
		if (ioctl(fd, I2C_RDWR, &write_transfer) != 1)
			fail("I2C_RDWR write");
		write_us[i] = now_us() - start;
	}
	close(fd);
}

static void library_block(int count, double *read_us, double *write_us)
{
	char node[PATH_MAX];
	unsigned char data[PIECE] = { 1, 2, 3, 4, 5, 6 };
	double start;
	int i;

	switch_driver(0, "hidraw/hidraw*", node, sizeof(node));
	if (!I2C_USB_Open())
		fail("I2C_USB_Open");
	for (i = 0; i < count; i++) {
		start = now_us();
		if (!I2C_USB_Read(EEPROM_7BIT << 1, PIECE, data, PIECE - 1))
			fail("I2C_USB_Read");
		read_us[i] = now_us() - start;
		start = now_us();
		if (!I2C_USB_Write(EXPANDER_7BIT << 1, PIECE, data, PIECE - 1))
			fail("I2C_USB_Write");
		write_us[i] = now_us() - start;
	}
	I2C_USB_Close();
}

struct times {
	double read[TURNS * MAX_COUNT], write[TURNS * MAX_COUNT];
	double read_ratio[TURNS], write_ratio[TURNS];
};

static struct times kernel, library;

int main(int argc, char **argv)
{
	char path[PATH_MAX], device[PATH_MAX];
	int count, turn;

	if (argc != 5 || (count = atoi(argv[2])) < 1 || count > MAX_COUNT) {
		fprintf(stderr, "usage: kernel_read_bench HIDRAW_NODE COUNT LABEL HID_MOZAVIN_KO\n");
		return 2;
	}
	module_path = argv[4];
	snprintf(path, sizeof(path), "/sys/class/hidraw/%s/device", basename(argv[1]));
	if (!realpath(path, device))
		fail(path);
	snprintf(hid_device, sizeof(hid_device), "%s", basename(device));

	/* Warm-up: the first exchanges pay for page faults and caches. */
	kernel_block(20, kernel.read, kernel.write);
	library_block(20, library.read, library.write);
	for (turn = 0; turn < TURNS; turn++) {
		double *kr = kernel.read + turn * count, *kw = kernel.write + turn * count;
		double *lr = library.read + turn * count, *lw = library.write + turn * count;
		double k, l;

		if (turn % 2) {
			library_block(count, lr, lw);
			kernel_block(count, kr, kw);
		} else {
			kernel_block(count, kr, kw);
			library_block(count, lr, lw);
		}
		/* median() sorts: copy the turn's blocks first. */
		{
			double tmp[MAX_COUNT];

			memcpy(tmp, kr, count * sizeof(*tmp));
			k = median(tmp, count);
			memcpy(tmp, lr, count * sizeof(*tmp));
			l = median(tmp, count);
			kernel.read_ratio[turn] = k / l;
			memcpy(tmp, kw, count * sizeof(*tmp));
			k = median(tmp, count);
			memcpy(tmp, lw, count * sizeof(*tmp));
			l = median(tmp, count);
			kernel.write_ratio[turn] = k / l;
		}
	}
	printf("%-34s %10.1f %10.1f %15.3f\n", strcat(strcpy(path, argv[3]), ", read 6 bytes"),
	       median(kernel.read, TURNS * count), median(library.read, TURNS * count),
	       median(kernel.read_ratio, TURNS));
	printf("%-34s %10.1f %10.1f %15.3f\n", strcat(strcpy(path, argv[3]), ", write 6 bytes"),
	       median(kernel.write, TURNS * count), median(library.write, TURNS * count),
	       median(kernel.write_ratio, TURNS));
	return 0;
}
