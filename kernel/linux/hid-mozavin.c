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
 * While this driver is bound, every input report is its own: none reaches
 * hidraw readers, and user space reaches the adapter through the bus's
 * /dev/i2c-N. The hidraw node stays for discovery and identity. A program
 * that writes raw output reports to it anyway is not kept apart from the
 * bus: the adapter's answers to it come here.
 *
 * The reports carry no sequence number, so an answer cannot be told from an
 * unasked report. After a time-out, or after a report that no piece asked
 * for, the driver takes the adapter as out of step and sends nothing until
 * it has been quiet for a while, dropping and counting what comes meanwhile:
 * for one time-out (a second at most), or for as long as the latest answer
 * seen was late, up to eight times that. A report that arrives while a piece
 * waits is still taken as that piece's answer: an unasked one there, or an
 * answer later than the quiet time, cannot be told apart.
 */

#include <linux/completion.h>
#include <linux/hid.h>
#include <linux/hidraw.h>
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
 * latest late answer took, at most eight times that.
 */
#define QUIET_BASE_MAX		HZ
#define QUIET_LATE_MAX		8

struct mozavin_i2c {
	struct hid_device *hdev;
	struct i2c_adapter adap;
	struct i2c_adapter_quirks quirks;
	unsigned int out_len;	/* output report length with its id byte */
	unsigned int in_len;	/* input report length with its id byte */
	u8 *out_buf;		/* kmalloc'ed: USB may DMA from it */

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
	unsigned long quiet_since;	/* jiffies of the last drop or time-out */
	unsigned long longest_late;	/* jiffies: the longest a late answer took */
	unsigned long dropped;	/* reports that no piece asked for */
	int answer_size;	/* bytes the answer had */
	u8 answer[IN_DATA + PIECE_MAX];
};

static int mozavin_raw_event(struct hid_device *hdev, struct hid_report *report,
			     u8 *data, int size)
{
	struct mozavin_i2c *dev = hid_get_drvdata(hdev);
	unsigned long flags;

	/* A device this driver left as a plain HID device. */
	if (!dev)
		return 0;
	if (report->type != HID_INPUT_REPORT)
		return 0;

	spin_lock_irqsave(&dev->lock, flags);
	if (dev->waiting) {
		dev->answer_size = size;
		memcpy(dev->answer, data, min_t(int, size, sizeof(dev->answer)));
		dev->waiting = false;
		complete(&dev->answered);
	} else {
		/* Unasked, or the late answer of a piece that timed out. */
		if (dev->owed) {
			dev->longest_late = max(dev->longest_late,
						jiffies - dev->owed_since);
			dev->owed = false;
		}
		dev->out_of_step = true;
		dev->quiet_since = jiffies;
		WRITE_ONCE(dev->dropped, dev->dropped + 1);
		wake_up(&dev->dropping);
	}
	spin_unlock_irqrestore(&dev->lock, flags);

	/* A negative value keeps the report from hidraw readers. */
	return -EBUSY;
}

/* The I2C_TIMEOUT ioctl sets adap.timeout without the bus lock. */
static long mozavin_timeout(struct mozavin_i2c *dev)
{
	return max_t(long, READ_ONCE(dev->adap.timeout), 1);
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
		quiet = min_t(long, timeout, QUIET_BASE_MAX);
		quiet = clamp_t(long, dev->longest_late, quiet,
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
					     "the adapter keeps sending reports that nobody asked for\n");
			return -ETIMEDOUT;
		}
		if (wait_event_killable_timeout(dev->dropping,
						READ_ONCE(dev->dropped) != seen ||
						READ_ONCE(dev->gone),
						min_t(long, quiet_in, give_up - now)) < 0)
			return -EINTR;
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
		dev->quiet_since = jiffies;
		if (!ret)
			ret = left < 0 ? -EINTR : -ETIMEDOUT;
	}
	dev->waiting = false;
	spin_unlock_irqrestore(&dev->lock, flags);

	if (ret == -ETIMEDOUT)
		hid_dbg(dev->hdev, "no answer within %u ms\n",
			jiffies_to_msecs(timeout));
	return ret;
}

/*
 * One message is one piece. The i2c core has checked its length against
 * the quirks already.
 */
static int mozavin_piece(struct mozavin_i2c *dev, struct i2c_msg *msg)
{
	const bool read = msg->flags & I2C_M_RD;
	int ret;

	if (msg->flags & ~(I2C_M_RD | I2C_M_STOP | I2C_M_DMA_SAFE))
		return -EOPNOTSUPP;

	memset(dev->out_buf, 0, dev->out_len);
	dev->out_buf[OUT_ADDRESS] = i2c_8bit_addr_from_msg(msg);
	dev->out_buf[OUT_LENGTH] = msg->len;
	if (!read)
		memcpy(dev->out_buf + OUT_DATA, msg->buf, msg->len);

	ret = mozavin_exchange(dev);
	if (ret)
		return ret;

	/* hid-core passes no empty report, so the status byte is there. */
	if (dev->answer[IN_STATUS] & STATUS_FAILED)
		return -ENXIO;
	if (read) {
		if (dev->answer_size < IN_DATA + msg->len)
			return -EPROTO;
		memcpy(msg->buf, dev->answer + IN_DATA, msg->len);
	}
	return 0;
}

static int mozavin_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	struct mozavin_i2c *dev = i2c_get_adapdata(adap);
	int i, ret;

	/* Wakes an autosuspended adapter and keeps it awake meanwhile. */
	ret = hid_hw_power(dev->hdev, PM_HINT_FULLON);
	if (ret < 0)
		return ret;

	for (i = 0; i < num; i++) {
		ret = mozavin_piece(dev, &msgs[i]);
		if (ret)
			break;
	}

	hid_hw_power(dev->hdev, PM_HINT_NORMAL);
	return ret ? ret : num;
}

/*
 * What the i2c core can build from messages that fit in one piece each,
 * each with its own stop: no quick command (a zero-length message), no PEC
 * (it would span transactions that the adapter keeps apart), no 10-bit
 * addresses, no SMBus block or I2C block transfers (up to 32 bytes).
 */
static u32 mozavin_functionality(struct i2c_adapter *adap)
{
	struct mozavin_i2c *dev = i2c_get_adapdata(adap);
	u16 write = dev->quirks.max_write_len;
	u16 read = dev->quirks.max_read_len;
	u32 func = I2C_FUNC_I2C | I2C_FUNC_SMBUS_BYTE |
		   I2C_FUNC_SMBUS_READ_BYTE_DATA;

	if (write >= 2)
		func |= I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
	if (read >= 2)
		func |= I2C_FUNC_SMBUS_READ_WORD_DATA;
	if (write >= 3)
		func |= I2C_FUNC_SMBUS_WRITE_WORD_DATA;
	if (write >= 3 && read >= 2)
		func |= I2C_FUNC_SMBUS_PROC_CALL;
	return func;
}

static const struct i2c_algorithm mozavin_algorithm = {
	.master_xfer = mozavin_xfer,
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

static int mozavin_check_reports(struct mozavin_i2c *dev)
{
	struct hid_device *hdev = dev->hdev;

	if (hdev->report_enum[HID_INPUT_REPORT].numbered ||
	    hdev->report_enum[HID_OUTPUT_REPORT].numbered) {
		hid_warn(hdev, "refused: the reports are numbered, the adapter's are not\n");
		return -EINVAL;
	}
	dev->in_len = mozavin_report_len(hdev, HID_INPUT_REPORT);
	dev->out_len = mozavin_report_len(hdev, HID_OUTPUT_REPORT);
	if (dev->in_len <= REPORT_HEADER || dev->out_len <= REPORT_HEADER) {
		hid_warn(hdev,
			 "refused: input report %u bytes, output report %u bytes; a piece needs at least %u each\n",
			 dev->in_len, dev->out_len, REPORT_HEADER + 1);
		return -EMSGSIZE;
	}

	/* Pieces shrink to what the reports hold, at most six bytes. */
	dev->quirks.flags = I2C_AQ_NO_ZERO_LEN | I2C_AQ_NO_REP_START;
	dev->quirks.max_read_len = min_t(unsigned int, PIECE_MAX,
					 dev->in_len - REPORT_HEADER);
	dev->quirks.max_write_len = min_t(unsigned int, PIECE_MAX,
					  dev->out_len - REPORT_HEADER);
	return 0;
}

static void mozavin_name_adapter(struct mozavin_i2c *dev)
{
	struct hid_device *hdev = dev->hdev;
	struct hidraw *hidraw = hdev->hidraw;

	if ((hdev->claimed & HID_CLAIMED_HIDRAW) && hidraw)
		snprintf(dev->adap.name, sizeof(dev->adap.name),
			 "mozavin hidraw%u %s", hidraw->minor, hdev->phys);
	else
		snprintf(dev->adap.name, sizeof(dev->adap.name), "mozavin %s",
			 hdev->phys);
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

/* A device left as a plain HID device has no bus and no counter. */
static umode_t mozavin_attr_visible(struct kobject *kobj,
				    struct attribute *attr, int n)
{
	struct hid_device *hdev = to_hid_device(kobj_to_dev(kobj));

	return hid_get_drvdata(hdev) ? attr->mode : 0;
}

static const struct attribute_group mozavin_group = {
	.attrs = mozavin_attrs,
	.is_visible = mozavin_attr_visible,
};
__ATTRIBUTE_GROUPS(mozavin);

static int mozavin_probe(struct hid_device *hdev, const struct hid_device_id *id)
{
	struct mozavin_i2c *dev;
	int ret;

	dev = devm_kzalloc(&hdev->dev, sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return -ENOMEM;
	dev->hdev = hdev;
	spin_lock_init(&dev->lock);
	init_completion(&dev->answered);
	init_waitqueue_head(&dev->dropping);

	ret = hid_parse(hdev);
	if (ret) {
		hid_err(hdev, "cannot parse the report descriptor: %d\n", ret);
		return ret;
	}

	/*
	 * hid-generic does not take a device that this driver's id table
	 * matches, so a device without room for a piece is started here as
	 * hid-generic would start it: with its hidraw node, and no bus.
	 */
	if (mozavin_check_reports(dev)) {
		devm_kfree(&hdev->dev, dev);
		return hid_hw_start(hdev, HID_CONNECT_DEFAULT);
	}

	dev->out_buf = kzalloc(dev->out_len, GFP_KERNEL);
	if (!dev->out_buf)
		return -ENOMEM;
	hid_set_drvdata(hdev, dev);

	ret = hid_hw_start(hdev, HID_CONNECT_HIDRAW);
	if (ret) {
		hid_err(hdev, "cannot start the device: %d\n", ret);
		goto err_free;
	}
	ret = hid_hw_open(hdev);
	if (ret) {
		hid_err(hdev, "cannot open the device: %d\n", ret);
		goto err_stop;
	}
	/* The bus may be used as soon as it is added, before probe returns. */
	hid_device_io_start(hdev);

	dev->adap.owner = THIS_MODULE;
	dev->adap.algo = &mozavin_algorithm;
	dev->adap.quirks = &dev->quirks;
	dev->adap.dev.parent = &hdev->dev;
	mozavin_name_adapter(dev);
	i2c_set_adapdata(&dev->adap, dev);
	ret = i2c_add_adapter(&dev->adap);
	if (ret) {
		hid_err(hdev, "cannot add the I2C bus: %d\n", ret);
		goto err_close;
	}

	hid_info(hdev, "I2C bus %s \"%s\", at most %u bytes written and %u read per message\n",
		 dev_name(&dev->adap.dev), dev->adap.name,
		 dev->quirks.max_write_len, dev->quirks.max_read_len);
	return 0;

err_close:
	hid_device_io_stop(hdev);
	hid_hw_close(hdev);
err_stop:
	hid_hw_stop(hdev);
err_free:
	hid_set_drvdata(hdev, NULL);
	kfree(dev->out_buf);
	return ret;
}

static void mozavin_remove(struct hid_device *hdev)
{
	struct mozavin_i2c *dev = hid_get_drvdata(hdev);
	unsigned long flags;

	if (!dev) {
		hid_hw_stop(hdev);
		return;
	}

	/* Wake a piece that waits; every later one fails at once. */
	spin_lock_irqsave(&dev->lock, flags);
	WRITE_ONCE(dev->gone, true);
	complete_all(&dev->answered);
	wake_up_all(&dev->dropping);
	spin_unlock_irqrestore(&dev->lock, flags);

	/*
	 * Waits until no program holds the bus's /dev/i2c-N open: an unplug
	 * blocks here until the last one closes it.
	 */
	i2c_del_adapter(&dev->adap);
	hid_hw_close(hdev);
	hid_hw_stop(hdev);
	kfree(dev->out_buf);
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
