/*
 * One 6-byte read from the simulated EEPROM, timed two ways in the same VM
 * run: through the kernel driver's bus (/dev/i2c-N, one I2C_RDWR message)
 * and through the library on the adapter's hidraw node (I2C_USB_Read).
 * Each is one report exchange. The two take turns for a few rounds of
 * COUNT reads each, so that a change of the machine's load hits both;
 * prints the best round's mean time of each and their ratio.
 *
 * Usage: kernel_read_bench BUS COUNT
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "MOZAVIN_I2C_USB.h"

#define EEPROM_7BIT 0x50
#define EEPROM_ADDRESS_BYTE (EEPROM_7BIT << 1)
#define READ_LENGTH 6
#define ROUNDS 5

static double now_us(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static double kernel_reads(int bus, int count)
{
	char path[32];
	unsigned char data[READ_LENGTH];
	struct i2c_msg msg = { EEPROM_7BIT, I2C_M_RD, READ_LENGTH, data };
	struct i2c_rdwr_ioctl_data transfer = { &msg, 1 };
	double start;
	int fd, i;

	snprintf(path, sizeof(path), "/dev/i2c-%d", bus);
	fd = open(path, O_RDWR);
	if (fd < 0) {
		perror(path);
		exit(1);
	}
	start = now_us();
	for (i = 0; i < count; i++) {
		if (ioctl(fd, I2C_RDWR, &transfer) != 1) {
			perror("I2C_RDWR");
			exit(1);
		}
	}
	start = (now_us() - start) / count;
	close(fd);
	return start;
}

static double library_reads(int count)
{
	unsigned char data[READ_LENGTH];
	double start;
	int i;

	if (!I2C_USB_Open()) {
		fprintf(stderr, "I2C_USB_Open failed\n");
		exit(1);
	}
	start = now_us();
	for (i = 0; i < count; i++) {
		if (!I2C_USB_Read(EEPROM_ADDRESS_BYTE, READ_LENGTH, data, READ_LENGTH - 1)) {
			fprintf(stderr, "I2C_USB_Read failed\n");
			exit(1);
		}
	}
	start = (now_us() - start) / count;
	I2C_USB_Close();
	return start;
}

int main(int argc, char **argv)
{
	int bus, count, round;
	double kernel = 0, library = 0, mean;

	if (argc != 3) {
		fprintf(stderr, "usage: kernel_read_bench BUS COUNT\n");
		return 2;
	}
	bus = atoi(argv[1]);
	count = atoi(argv[2]);
	/* Warm-up: the first exchanges pay for page faults and caches. */
	kernel_reads(bus, 20);
	library_reads(20);
	for (round = 0; round < ROUNDS; round++) {
		mean = kernel_reads(bus, count);
		if (!round || mean < kernel)
			kernel = mean;
		mean = library_reads(count);
		if (!round || mean < library)
			library = mean;
	}
	printf("| path | one 6-byte read, best mean of %d rounds of %d |\n|---|---|\n",
	       ROUNDS, count);
	printf("| kernel driver, /dev/i2c-%d (I2C_RDWR) | %.0f us |\n", bus, kernel);
	printf("| library on hidraw (I2C_USB_Read) | %.0f us |\n", library);
	printf("ratio kernel / library: %.2f\n", kernel / library);
	return 0;
}
