// SPDX-License-Identifier: GPL-2.0
/*
 * I2C bus over the Mozavin USB-to-I2C adapter (USB HID 0451:3411).
 *
 * The adapter carries one piece of at most six bytes per HID report
 * exchange: the host sends the output report [0, address byte, length,
 * data...], and the adapter answers with one input report whose status
 * byte has bit 0 set when the piece failed; a read's bytes follow from the
 * third byte after the report id. Each piece is a whole bus transaction
 * with its own start and stop, so one i2c_msg is one piece and the bus has
 * no repeated start.
 *
 * While this driver is bound it is the adapter's only user: the device gets
 * no hidraw node, so no program can send the adapter a report beside the
 * bus. User space reaches the adapter through the bus's /dev/i2c-N, and
 * finds it and its identity in sysfs (the HID device, with the bus in it).
 *
 * The reports carry no sequence number, so an answer cannot be told from an
 * unasked report. After a time-out, or after a report that no piece asked
 * for, the driver takes the adapter as out of step and sends nothing until
 * it has been quiet for a while, dropping and counting what comes meanwhile:
 * for one time-out (a second at most), or for as long as the latest late
 * answer took, up to eight times that. A report counts as a late answer
 * only while the quiet time could still cover it; later it is only unasked.
 * A report that arrives while a piece waits is still taken as that piece's
 * answer: an unasked one there, or an answer later than the quiet time,
 * cannot be told apart.
 */

#include <linux/completion.h>
#include <linux/hid.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/sysfs.h>
#include <linux/wait.h>

#define MOZAVIN_VENDOR_ID	0x0451
#define MOZAVIN_PRODUCT_ID	0x3411

/* Output report, report id byte counted. */
#define OUT_ADDRESS		1
#define OUT_LENGTH		2
#define OUT_DATA		3
/*
 * Input report as raw_event gets it: an unnumbered report comes without
 * its id byte, so the status is byte 0 and a read's data starts at byte 2.
 */
#define IN_STATUS		0
#define IN_DATA			2
#define STATUS_FAILED		0x01

/* The most data bytes one exchange carries. */
#define PIECE_MAX		6
/* Header bytes of either report, id byte included. */
#define REPORT_HEADER		3

/*
 * The quiet time: the time-out, at most a second (a caller that waits a day
 * for an answer need not wait a day after a stray), or as long as the
 * latest late answer took, at most eight times that. A report later than
 * eight base times after its piece went is no late answer of it.
 */
#define QUIET_BASE_MAX		HZ
#define QUIET_LATE_MAX		8

struct mozavin_i2c {
	struct hid_device *hdev;
	struct i2c_adapter adap;
	struct i2c_adapter_quirks quirks;
	unsigned int out_len;	/* output report length with its id byte */
	u8 *out_buf;		/* an allocation of its own: USB may DMA from it */

	/* Shared with raw_event, which may run in interrupt context. */
	spinlock_t lock;
	struct completion answered;
	wait_queue_head_t dropping;	/* woken at each report dropped */
	bool waiting;		/* a piece waits for its answer */
	bool out_of_step;	/* the next report may belong to no piece */
	bool owed;		/* a piece timed out, its answer has not come */
	bool gone;		/* the device is being removed */
	unsigned long sent_at;	/* jiffies: the waiting piece went */
	unsigned long owed_since;	/* jiffies: the owed answer's piece went */
	unsigned long owed_until;	/* jiffies: later, no report is that answer */
	unsigned long quiet_since;	/* jiffies of the last drop or time-out */
	unsigned long latest_late;	/* jiffies: how late the latest late answer was */
	unsigned long dropped;	/* reports that no piece asked for */
	int answer_size;	/* bytes the answer had */
	u8 answer[IN_DATA + PIECE_MAX];
};

static int mozavin_raw_event(struct hid_device *hdev, struct hid_report *report,
			     u8 *data, int size)
{
	struct mozavin_i2c *dev = hid_get_drvdata(hdev);
	unsigned long flags;

	if (report->type != HID_INPUT_REPORT)
		return 0;

	spin_lock_irqsave(&dev->lock, flags);
	if (dev->waiting) {
		dev->answer_size = size;
		memcpy(dev->answer, data, min_t(int, size, sizeof(dev->answer)));
		dev->waiting = false;
		complete(&dev->answered);
	} else {
		/*
		 * Unasked, or the late answer of a piece that timed out: the
		 * first report while the quiet time could still cover it is
		 * taken for that answer. Either way no answer is owed after it.
		 */
		if (dev->owed && time_before(jiffies, dev->owed_until))
			dev->latest_late = jiffies - dev->owed_since;
		dev->owed = false;
		dev->out_of_step = true;
		dev->quiet_since = jiffies;
		WRITE_ONCE(dev->dropped, dev->dropped + 1);
		wake_up(&dev->dropping);
	}
	spin_unlock_irqrestore(&dev->lock, flags);

	/* The device has no hidraw node and no input device to pass it to. */
	return 0;
}

/* The I2C_TIMEOUT ioctl sets adap.timeout without the bus lock. */
static long mozavin_timeout(struct mozavin_i2c *dev)
{
	return max_t(long, READ_ONCE(dev->adap.timeout), 1);
}

/* The quiet time's base, before late answers lengthen it. */
static long mozavin_quiet_base(long timeout)
{
	return min_t(long, timeout, QUIET_BASE_MAX);
}

/*
 * Arms the wait for a piece's answer once the adapter is in step: while it
 * is out of step, waits until it has sent nothing for the quiet time. Each
 * report dropped meanwhile starts that time again; an adapter that is not
 * quiet within two quiet times fails the piece unsent.
 */
static int mozavin_arm(struct mozavin_i2c *dev, long timeout)
{
	unsigned long flags, now, seen, give_up = 0;
	long quiet, quiet_in;

	for (;;) {
		spin_lock_irqsave(&dev->lock, flags);
		if (dev->gone) {
			spin_unlock_irqrestore(&dev->lock, flags);
			return -ENODEV;
		}
		now = jiffies;
		quiet = mozavin_quiet_base(timeout);
		quiet = clamp_t(long, dev->latest_late, quiet,
				QUIET_LATE_MAX * quiet);
		if (!dev->out_of_step ||
		    time_after_eq(now, dev->quiet_since + quiet)) {
			dev->out_of_step = false;
			reinit_completion(&dev->answered);
			dev->waiting = true;
			dev->sent_at = now;
			spin_unlock_irqrestore(&dev->lock, flags);
			return 0;
		}
		quiet_in = dev->quiet_since + quiet - now;
		seen = dev->dropped;
		spin_unlock_irqrestore(&dev->lock, flags);

		if (!give_up)
			give_up = now + 2 * quiet;
		if (time_after_eq(now, give_up)) {
			dev_warn_ratelimited(&dev->hdev->dev,
					     "piece not sent: reports that no piece waited for (late answers or unasked ones) kept coming for %u ms\n",
					     jiffies_to_msecs(2 * quiet));
			return -ETIMEDOUT;
		}
		if (wait_event_killable_timeout(dev->dropping,
						READ_ONCE(dev->dropped) != seen ||
						READ_ONCE(dev->gone),
						min_t(long, quiet_in, give_up - now)) < 0)
			return -ERESTARTSYS;
	}
}

/* Returns 0 once the whole output report has gone, or a negative errno. */
static int mozavin_send(struct mozavin_i2c *dev)
{
	struct hid_device *hdev = dev->hdev;
	int ret;

	/*
	 * As hidraw does: SET_REPORT where there is no interrupt OUT endpoint
	 * (the low-level driver then answers that it has no such call).
	 */
	if (!(hdev->quirks & HID_QUIRK_NO_OUTPUT_REPORTS_ON_INTR_EP)) {
		ret = hid_hw_output_report(hdev, dev->out_buf, dev->out_len);
		if (ret != -ENOSYS)
			goto sent;
	}
	ret = hid_hw_raw_request(hdev, 0, dev->out_buf, dev->out_len,
				 HID_OUTPUT_REPORT, HID_REQ_SET_REPORT);
sent:
	if (ret < 0)
		return ret;
	return ret < dev->out_len ? -EIO : 0;
}

/* Sends one piece and waits for its answer; returns 0 or a negative errno. */
static int mozavin_exchange(struct mozavin_i2c *dev)
{
	long timeout = mozavin_timeout(dev);
	unsigned long flags;
	long left = 0;
	int ret;

	ret = mozavin_arm(dev, timeout);
	if (ret)
		return ret;

	ret = mozavin_send(dev);
	if (!ret)
		left = wait_for_completion_killable_timeout(&dev->answered,
							    timeout);

	spin_lock_irqsave(&dev->lock, flags);
	if (dev->gone) {
		ret = -ENODEV;
	} else if (dev->waiting) {
		/* No answer (yet): whatever comes next may be this one's. */
		dev->out_of_step = true;
		dev->owed = true;
		dev->owed_since = dev->sent_at;
		dev->owed_until = dev->sent_at +
				  QUIET_LATE_MAX * mozavin_quiet_base(timeout);
		dev->quiet_since = jiffies;
		if (!ret)
			ret = left < 0 ? -ERESTARTSYS : -ETIMEDOUT;
	}
	dev->waiting = false;
	spin_unlock_irqrestore(&dev->lock, flags);

	if (ret == -ETIMEDOUT)
		hid_dbg(dev->hdev, "no answer within %u ms\n",
			jiffies_to_msecs(timeout));
	return ret;
}

/*
 * Sends one piece to the 7-bit address addr and takes its answer: len
 * bytes from buf, or read into it. Returns 0 or a negative errno.
 */
static int mozavin_piece(struct mozavin_i2c *dev, u16 addr, bool read,
			 u8 *buf, u16 len)
{
	int ret;

	memset(dev->out_buf, 0, dev->out_len);
	dev->out_buf[OUT_ADDRESS] = addr << 1 | (read ? 1 : 0);
	dev->out_buf[OUT_LENGTH] = len;
	if (!read)
		memcpy(dev->out_buf + OUT_DATA, buf, len);

	ret = mozavin_exchange(dev);
	if (ret)
		return ret;

	/* hid-core passes no empty report, so the status byte is there. */
	if (dev->answer[IN_STATUS] & STATUS_FAILED)
		return -ENXIO;
	if (read) {
		if (dev->answer_size < IN_DATA + len)
			return -EPROTO;
		memcpy(buf, dev->answer + IN_DATA, len);
	}
	return 0;
}

/*
 * One message is one piece. The i2c core has checked its length against
 * the quirks already.
 */
static int mozavin_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	struct mozavin_i2c *dev = i2c_get_adapdata(adap);
	int i, ret;

	for (i = 0; i < num; i++) {
		if (msgs[i].flags & ~(I2C_M_RD | I2C_M_STOP | I2C_M_DMA_SAFE))
			return -EOPNOTSUPP;
	}

	/* Wakes an autosuspended adapter and keeps it awake meanwhile. */
	ret = hid_hw_power(dev->hdev, PM_HINT_FULLON);
	if (ret < 0)
		return ret;

	for (i = 0; i < num; i++) {
		ret = mozavin_piece(dev, msgs[i].addr, msgs[i].flags & I2C_M_RD,
				    msgs[i].buf, msgs[i].len);
		if (ret)
			break;
	}

	hid_hw_power(dev->hdev, PM_HINT_NORMAL);
	return ret ? ret : num;
}

static int mozavin_i2c_block(struct mozavin_i2c *dev, u16 addr, bool read,
			     u8 command, u8 *block, unsigned int len)
{
	unsigned int done, n, room;
	u8 piece[PIECE_MAX];
	int ret = 0;

	if (read) {
		room = dev->quirks.max_read_len;
		ret = mozavin_piece(dev, addr, false, &command, 1);
		for (done = 0; !ret && done < len; done += n) {
			n = min(len - done, room);
			ret = mozavin_piece(dev, addr, true, block + done, n);
		}
		return ret;
	}

	room = dev->quirks.max_write_len - 1;
	for (done = 0; !ret && done < len; done += n) {
		n = min(len - done, room);
		piece[0] = command + done;
		memcpy(piece + 1, block + done, n);
		ret = mozavin_piece(dev, addr, false, piece, n + 1);
	}
	return ret;
}

/*
 * I2C block transfers, in pieces as the project's tools make them: a read
 * writes the register, then reads the block in pieces, each going on from
 * where the chip's register pointer stands; a write puts the register
 * ahead of each piece of values. All of it runs under the bus lock, which
 * the i2c core holds across this call. The i2c core builds every other
 * SMBus transfer from messages (-EOPNOTSUPP hands it back).
 */
static int mozavin_smbus_xfer(struct i2c_adapter *adap, u16 addr,
			      unsigned short flags, char read_write, u8 command,
			      int size, union i2c_smbus_data *data)
{
	struct mozavin_i2c *dev = i2c_get_adapdata(adap);
	unsigned int len;
	int ret;

	if (size != I2C_SMBUS_I2C_BLOCK_DATA || (flags & I2C_CLIENT_TEN))
		return -EOPNOTSUPP;
	len = data->block[0];
	if (!len || len > I2C_SMBUS_BLOCK_MAX)
		return -EINVAL;
	if (read_write == I2C_SMBUS_WRITE && dev->quirks.max_write_len < 2)
		return -EOPNOTSUPP;

	ret = hid_hw_power(dev->hdev, PM_HINT_FULLON);
	if (ret < 0)
		return ret;
	ret = mozavin_i2c_block(dev, addr, read_write == I2C_SMBUS_READ,
				command, data->block + 1, len);
	hid_hw_power(dev->hdev, PM_HINT_NORMAL);
	return ret;
}

/*
 * What the i2c core can build from messages that fit in one piece each,
 * each with its own stop, and the I2C block transfers above: no quick
 * command (the reports carry no zero-length piece), no PEC (it would span
 * transactions that the adapter keeps apart), no 10-bit addresses, no
 * SMBus block transfers (their length comes from the chip mid-read).
 */
static u32 mozavin_functionality(struct i2c_adapter *adap)
{
	struct mozavin_i2c *dev = i2c_get_adapdata(adap);
	u16 write = dev->quirks.max_write_len;
	u16 read = dev->quirks.max_read_len;
	u32 func = I2C_FUNC_I2C | I2C_FUNC_SMBUS_BYTE |
		   I2C_FUNC_SMBUS_READ_BYTE_DATA |
		   I2C_FUNC_SMBUS_READ_I2C_BLOCK;

	if (write >= 2)
		func |= I2C_FUNC_SMBUS_WRITE_BYTE_DATA |
			I2C_FUNC_SMBUS_WRITE_I2C_BLOCK;
	if (read >= 2)
		func |= I2C_FUNC_SMBUS_READ_WORD_DATA;
	if (write >= 3)
		func |= I2C_FUNC_SMBUS_WRITE_WORD_DATA;
	if (write >= 3 && read >= 2)
		func |= I2C_FUNC_SMBUS_PROC_CALL;
	return func;
}

/* Kbuild defines MOZAVIN_I2C_XFER where i2c.h names the callback xfer. */
static const struct i2c_algorithm mozavin_algorithm = {
#ifdef MOZAVIN_I2C_XFER
	.xfer = mozavin_xfer,
#else
	.master_xfer = mozavin_xfer,
#endif
	.smbus_xfer = mozavin_smbus_xfer,
	.functionality = mozavin_functionality,
};

/* The longest report of a kind in bytes, with the report id byte. */
static unsigned int mozavin_report_len(struct hid_device *hdev,
				       enum hid_report_type type)
{
	struct hid_report_enum *reports = &hdev->report_enum[type];
	struct hid_report *report;
	unsigned int len = 0;

	list_for_each_entry(report, &reports->report_list, list)
		len = max_t(unsigned int, len, DIV_ROUND_UP(report->size, 8) + 1);
	return len;
}

/*
 * The report lengths, id byte included, of a device whose reports can carry
 * a piece; -ENODEV for any other device with this identity, which is then
 * left to no driver.
 */
static int mozavin_check_reports(struct hid_device *hdev, unsigned int *in_len,
				 unsigned int *out_len)
{
	if (hdev->report_enum[HID_INPUT_REPORT].numbered ||
	    hdev->report_enum[HID_OUTPUT_REPORT].numbered) {
		hid_warn(hdev, "refused: the reports are numbered, the adapter's are not\n");
		return -ENODEV;
	}
	*in_len = mozavin_report_len(hdev, HID_INPUT_REPORT);
	*out_len = mozavin_report_len(hdev, HID_OUTPUT_REPORT);
	if (*in_len <= REPORT_HEADER || *out_len <= REPORT_HEADER) {
		hid_warn(hdev,
			 "refused: input report %u bytes, output report %u bytes; a piece needs at least %u each\n",
			 *in_len, *out_len, REPORT_HEADER + 1);
		return -ENODEV;
	}
	return 0;
}

/*
 * Pieces shrink to what the reports hold, at most six bytes: the same room
 * as the project's library gives a piece of the same reports.
 */
static void mozavin_set_quirks(struct mozavin_i2c *dev, unsigned int in_len,
			       unsigned int out_len)
{
	dev->quirks.flags = I2C_AQ_NO_ZERO_LEN | I2C_AQ_NO_REP_START;
	dev->quirks.max_read_len = min_t(unsigned int, PIECE_MAX,
					 in_len - REPORT_HEADER);
	dev->quirks.max_write_len = min_t(unsigned int, PIECE_MAX,
					  out_len - REPORT_HEADER);
}

/* The name is cut to fit: a HID physical path may be longer than it. */
#define NAME_PREFIX	"mozavin "
#define NAME_PHYS_MAX	((int)(sizeof_field(struct i2c_adapter, name) - \
			       sizeof(NAME_PREFIX)))

static void mozavin_name_adapter(struct mozavin_i2c *dev)
{
	snprintf(dev->adap.name, sizeof(dev->adap.name), NAME_PREFIX "%.*s",
		 NAME_PHYS_MAX, dev->hdev->phys);
}

static ssize_t dropped_reports_show(struct device *d,
				    struct device_attribute *attr, char *buf)
{
	struct mozavin_i2c *dev = hid_get_drvdata(to_hid_device(d));

	return sysfs_emit(buf, "%lu\n", READ_ONCE(dev->dropped));
}
static DEVICE_ATTR_RO(dropped_reports);

static struct attribute *mozavin_attrs[] = {
	&dev_attr_dropped_reports.attr,
	NULL
};
ATTRIBUTE_GROUPS(mozavin);

static void mozavin_stop(void *hdev)
{
	hid_hw_stop(hdev);
}

static void mozavin_close(void *hdev)
{
	hid_hw_close(hdev);
}

static int mozavin_probe(struct hid_device *hdev, const struct hid_device_id *id)
{
	unsigned int in_len, out_len;
	struct mozavin_i2c *dev;
	int ret;

	ret = hid_parse(hdev);
	if (ret) {
		hid_err(hdev, "cannot parse the report descriptor: %d\n", ret);
		return ret;
	}
	ret = mozavin_check_reports(hdev, &in_len, &out_len);
	if (ret)
		return ret;

	dev = devm_kzalloc(&hdev->dev, sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return -ENOMEM;
	dev->out_buf = devm_kzalloc(&hdev->dev, out_len, GFP_KERNEL);
	if (!dev->out_buf)
		return -ENOMEM;
	dev->hdev = hdev;
	dev->out_len = out_len;
	mozavin_set_quirks(dev, in_len, out_len);
	spin_lock_init(&dev->lock);
	init_completion(&dev->answered);
	init_waitqueue_head(&dev->dropping);
	hid_set_drvdata(hdev, dev);

	/*
	 * No hidraw node, no input device: the bus is the adapter's only way
	 * in, so nothing beside it can send the adapter a report.
	 */
	ret = hid_hw_start(hdev, 0);
	if (ret) {
		hid_err(hdev, "cannot start the device: %d\n", ret);
		return ret;
	}
	ret = devm_add_action_or_reset(&hdev->dev, mozavin_stop, hdev);
	if (ret)
		return ret;
	ret = hid_hw_open(hdev);
	if (ret) {
		hid_err(hdev, "cannot open the device: %d\n", ret);
		return ret;
	}
	ret = devm_add_action_or_reset(&hdev->dev, mozavin_close, hdev);
	if (ret)
		return ret;
	/* The bus may be used as soon as it is added, before probe returns. */
	hid_device_io_start(hdev);

	dev->adap.owner = THIS_MODULE;
	dev->adap.algo = &mozavin_algorithm;
	dev->adap.quirks = &dev->quirks;
	dev->adap.dev.parent = &hdev->dev;
	mozavin_name_adapter(dev);
	i2c_set_adapdata(&dev->adap, dev);
	ret = devm_i2c_add_adapter(&hdev->dev, &dev->adap);
	if (ret) {
		hid_err(hdev, "cannot add the I2C bus: %d\n", ret);
		hid_device_io_stop(hdev);
		return ret;
	}

	hid_info(hdev, "I2C bus %s \"%s\", at most %u bytes written and %u read per message\n",
		 dev_name(&dev->adap.dev), dev->adap.name,
		 dev->quirks.max_write_len, dev->quirks.max_read_len);
	return 0;
}

/*
 * Wakes a piece that waits; every later one fails at once. Then the devres
 * actions delete the bus, which waits until no program holds its
 * /dev/i2c-N open (an unplug blocks until the last one closes it), and
 * close and stop the device.
 */
static void mozavin_remove(struct hid_device *hdev)
{
	struct mozavin_i2c *dev = hid_get_drvdata(hdev);
	unsigned long flags;

	spin_lock_irqsave(&dev->lock, flags);
	WRITE_ONCE(dev->gone, true);
	complete_all(&dev->answered);
	wake_up_all(&dev->dropping);
	spin_unlock_irqrestore(&dev->lock, flags);
}

static const struct hid_device_id mozavin_devices[] = {
	{ HID_USB_DEVICE(MOZAVIN_VENDOR_ID, MOZAVIN_PRODUCT_ID) },
	{ }
};
MODULE_DEVICE_TABLE(hid, mozavin_devices);

static struct hid_driver mozavin_driver = {
	.name = "hid-mozavin",
	.id_table = mozavin_devices,
	.probe = mozavin_probe,
	.remove = mozavin_remove,
	.raw_event = mozavin_raw_event,
	.driver = {
		.dev_groups = mozavin_groups,
	},
};
module_hid_driver(mozavin_driver);

MODULE_DESCRIPTION("I2C bus over the Mozavin USB-to-I2C adapter");
MODULE_LICENSE("GPL");
